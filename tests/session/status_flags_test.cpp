// The derived status flags over a table of session states, and their
// publication: only flags whose value changed, in one patch.

#include "session/status_flags.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "session/thread.hpp"
#include "session_fixture.hpp"

namespace tidewharf::status_flags_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::main_thread;
using testing_support::new_session;
using testing_support::tool_message;

// Adds the child straight to the document, with the main thread as its parent. No turn is recorded
// for it; Codex cases that need one set thread_turns themselves.
void add_child(Session& session, const std::string& id, bool active) {
  json thread = build_thread(session.conversation_id, "worker");
  thread["is_active"] = active;
  session.document["threads"][id] = std::move(thread);
}

// One row of the table: a fresh session of the agent is changed by setup, refreshed once, and then
// compared with the expected flags.
struct FlagCase {
  std::string name;
  Agent agent;
  // Sets only the inputs of the derivation, such as the agent state, pending operations, queue and
  // messages. It must not refresh the flags itself, or the test would find nothing left to
  // publish.
  std::function<void(Session&)> setup;
  // Pointer -> expected flag; flags not listed are not checked.
  std::map<std::string, bool> expected;
};

// Many rows come in pairs that differ in one input, so that a failure points at the rule that
// input decides. Keep both halves of a pair in step when changing one.
std::vector<FlagCase> flag_cases() {
  using namespace agent_state;
  // In the first row the main thread's is_loading is false in the new document and turns true only
  // through the refresh, because the session is still Starting.
  return {
      {"a new session loads",
       Agent::Codex,
       [](Session&) {},
       {{"/is_loading", true},
        {"/is_loading_threads", true},
        {"/threads/main/is_loading", true},
        {"/can_continue", false},
        {"/can_relaunch", false},
        {"/is_terminating", false},
        {"/threads/main/is_active", false}}},
      {"codex turn without id is active while its prompt is pending",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{};
         // The pending prompt is what keeps the turn active here: q2 also waits in the queue, and
         // without the prompt that alone would make the thread inactive, as two rows further on.
         s.pending_operations.emplace(1, pending::Prompt{{"q1"}});
         s.document["queue"].push_back({{"id", "q2"}});
       },
       {{"/threads/main/is_active", true}, {"/threads/main/can_stop", true}, {"/threads/main/is_thinking", true},
        {"/is_loading", false}, {"/threads/main/is_loading", false}}},
      {"codex turn without id, nothing pending, empty queue",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{};
         // Fetching child threads is not work of the main thread, so the turn stays active, but it
         // does count as loading threads.
         s.pending_operations.emplace(1, pending::ChildThreadPage{});
       },
       {{"/threads/main/is_active", true}, {"/is_loading_threads", true}}},
      {"codex turn without id, queue waiting",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{};
         s.document["queue"].push_back({{"id", "q2"}});
       },
       {{"/threads/main/is_active", false}, {"/threads/main/can_stop", false}}},
      {"codex turn without id, main-thread work pending",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{};
         // The queue is empty, so the pending model change alone makes the thread inactive.
         s.pending_operations.emplace(1, pending::SetModel{"q1"});
       },
       {{"/threads/main/is_active", false}}},
      {"claude code keeps the translator's thinking while running",
       Agent::ClaudeCode,
       [](Session& s) {
         s.agent_state = Running{};
         // For Claude Code the refresh does not work thinking out from the messages: it keeps the
         // value already in the document while the session runs and clears it once idle, as the
         // next row shows.
         s.document["threads"]["main"]["is_thinking"] = true;
       },
       {{"/threads/main/is_active", true}, {"/threads/main/can_stop", true}, {"/threads/main/is_thinking", true}}},
      {"claude code stops thinking when idle",
       Agent::ClaudeCode,
       [](Session& s) {
         s.agent_state = Idle{};
         s.document["threads"]["main"]["is_thinking"] = true;
       },
       {{"/threads/main/is_thinking", false}, {"/threads/main/is_active", false}}},
      {"an approval on the main thread turns stop off (codex)",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t1"};
         // Codex thinking is derived, so a message that awaits approval turns it off together with
         // stop. The Claude Code row below has the same message and keeps its thinking.
         s.document["threads"]["main"]["messages"].push_back(tool_message("m1", "needs_approval"));
       },
       {{"/threads/main/is_active", true}, {"/threads/main/can_stop", false}, {"/threads/main/is_thinking", false}}},
      {"an approval on the main thread turns stop off (claude code)",
       Agent::ClaudeCode,
       [](Session& s) {
         s.agent_state = Running{};
         s.document["threads"]["main"]["is_thinking"] = true;
         s.document["threads"]["main"]["messages"].push_back(tool_message("m1", "needs_approval"));
       },
       {{"/threads/main/can_stop", false}, {"/threads/main/is_thinking", true}}},
      {"a running tool stops codex thinking but not stop",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t1"};
         // A running tool and an approval both end thinking, but only the approval takes stop
         // away.
         s.document["threads"]["main"]["messages"].push_back(tool_message("m1", "running"));
       },
       {{"/threads/main/can_stop", true}, {"/threads/main/is_thinking", false}}},
      {"stopping",
       Agent::Codex,
       [](Session& s) { s.agent_state = Stopping{"t1"}; },
       {{"/threads/main/is_active", true}, {"/threads/main/is_stopping", true}, {"/threads/main/can_stop", false}}},
      {"idle after an incomplete turn offers continue",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         // The queue is empty and there is no error, so this flag alone offers continue. The two
         // rows after it do the same with only a queued entry and only a thread error.
         s.last_turn_incomplete = true;
       },
       {{"/can_continue", true}, {"/is_loading", false}, {"/is_loading_threads", false}}},
      {"idle with an unsent queue offers continue",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         s.document["queue"].push_back({{"id", "q1"}});
       },
       {{"/can_continue", true}}},
      {"idle with an error offers continue",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         s.document["threads"]["main"]["error"] = "Codex failed.";
       },
       {{"/can_continue", true}}},
      {"no continue while a model change completes",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         s.last_turn_incomplete = true;
         // The incomplete turn would offer continue, but a model list that carries q1 belongs to a
         // model change and holds it back. The next row has the same list without q1, and continue
         // stays on.
         s.pending_operations.emplace(1, pending::ListModels{std::nullopt, "q1"});
       },
       {{"/can_continue", false}}},
      {"a plain model list does not hold continue back",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         s.last_turn_incomplete = true;
         s.pending_operations.emplace(1, pending::ListModels{});
       },
       {{"/can_continue", true}}},
      {"no continue while a rename is pending",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         s.last_turn_incomplete = true;
         s.pending_operations.emplace(1, pending::Rename{"q1"});
       },
       {{"/can_continue", false}}},
      {"exited with the process still held cannot relaunch yet",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Exited{};
         // Made directly, without starting an agent: that the session holds a process is enough to
         // keep relaunch off. The next row is the same state with a null process.
         s.process = std::make_shared<JsonProcess>(ProcessProtocol::JsonRpcLines, make_oneshot<Done>().first,
                                                   make_queue<OutgoingMessage>().first);
       },
       {{"/can_relaunch", false}}},
      {"exited without a process can relaunch",
       Agent::Codex,
       [](Session& s) { s.agent_state = Exited{}; },
       {{"/can_relaunch", true}, {"/is_terminating", false}}},
      {"closing terminates and stops loading child threads",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Closing{};
         // A page of a child thread is pending, yet loading stays off, because a closing session
         // no longer counts it.
         s.pending_operations.emplace(1, pending::HistoryPage{"child", {}, {}});
       },
       {{"/is_terminating", true}, {"/is_loading_threads", false}, {"/is_loading", false}}},
      {"a child history page loads threads, the main one does not",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Idle{};
         // The page is the main thread's own, and the interrupt of a child loads nothing, so
         // neither turns the flag on.
         s.pending_operations.emplace(1, pending::HistoryPage{"main", {}, {}});
         s.pending_operations.emplace(2, pending::Interrupt{"child", "t1"});
       },
       {{"/is_loading_threads", false}}},
      {"codex child interrupt of the running turn",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t0"};
         add_child(s, "child", true);
         codex_protocol(s).thread_turns["child"] = "t1";
         // The interrupt names t1, the turn the child is in, so the child counts as stopping. In
         // the next row it names t2 while the child is still in t1, so it has no effect on the
         // flags.
         s.pending_operations.emplace(1, pending::Interrupt{"child", "t1"});
       },
       {{"/threads/child/is_stopping", true}, {"/threads/child/can_stop", false},
        {"/threads/child/is_thinking", false}}},
      {"codex child interrupt of another turn",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t0"};
         add_child(s, "child", true);
         codex_protocol(s).thread_turns["child"] = "t1";
         s.pending_operations.emplace(1, pending::Interrupt{"child", "t2"});
       },
       {{"/threads/child/is_stopping", false}, {"/threads/child/can_stop", true},
        {"/threads/child/is_thinking", true}}},
      {"copilot child interrupt without turns",
       Agent::Copilot,
       [](Session& s) {
         s.agent_state = Running{};
         add_child(s, "child", true);
         // No turns are recorded for this Copilot child, so the interrupt carries an empty turn
         // and counts by its thread alone.
         s.pending_operations.emplace(1, pending::Interrupt{"child", ""});
       },
       {{"/threads/child/is_stopping", true}, {"/threads/child/can_stop", false}}},
      {"codex child without a known turn cannot stop",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t0"};
         add_child(s, "child", true);
         // The child is listed but its turn is not known. Although it is active, it can neither be
         // stopped nor count as thinking.
         codex_protocol(s).thread_turns["child"] = std::nullopt;
       },
       {{"/threads/child/can_stop", false}, {"/threads/child/is_thinking", false}}},
      {"codex child with a running tool",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t0"};
         add_child(s, "child", true);
         codex_protocol(s).thread_turns["child"] = "t1";
         s.document["threads"]["child"]["messages"].push_back(tool_message("m1", "running"));
       },
       {{"/threads/child/can_stop", true}, {"/threads/child/is_thinking", false}}},
      {"copilot child keeps its own thinking while active",
       Agent::Copilot,
       [](Session& s) {
         s.agent_state = Running{};
         add_child(s, "child", true);
         add_child(s, "idle-child", false);
         s.document["threads"]["child"]["is_thinking"] = true;
         // Both children start with thinking set, and only the active one keeps it.
         s.document["threads"]["idle-child"]["is_thinking"] = true;
       },
       {{"/threads/child/can_stop", true}, {"/threads/child/is_thinking", true},
        {"/threads/idle-child/is_thinking", false}, {"/threads/idle-child/can_stop", false}}},
      {"a child awaiting approval cannot stop",
       Agent::Codex,
       [](Session& s) {
         s.agent_state = Running{"t0"};
         add_child(s, "child", true);
         codex_protocol(s).thread_turns["child"] = "t1";
         s.document["threads"]["child"]["messages"].push_back(tool_message("m1", "needs_approval"));
       },
       {{"/threads/child/can_stop", false}, {"/threads/child/is_thinking", false}}},
      {"nothing of a child can stop once the session has ended",
       Agent::Copilot,
       [](Session& s) {
         // The child is still marked active in the document, so it is the session's state that
         // turns stop off.
         s.agent_state = Closing{};
         add_child(s, "child", true);
       },
       {{"/threads/child/can_stop", false}}},
  };
}

TEST(RefreshStatusFlags, DerivesEveryFlagAndPublishesOnlyTheChangedOnesOnce) {
  for (const auto& c : flag_cases()) {
    SCOPED_TRACE(c.name);
    Session session = new_session(c.agent);
    c.setup(session);
    Browser browser = Browser::open();
    add_subscriber(session, browser.connection);
    // Throws away what subscribing sent, so that the count below covers the refresh alone.
    browser.drain();
    // A full copy, taken before the refresh changes the document, to compare each change with the
    // old value.
    const json before = session.document;

    // Only computes the changes. The refresh below derives them again from the same state and
    // publishes them, so an empty list here must mean that nothing is sent.
    auto changes = status_flag_changes(session);
    for (const auto& change : changes) {
      EXPECT_NE(before.at(json::json_pointer(change.path)), change.value) << change.path << " did not change";
    }
    ASSERT_TRUE(refresh_status_flags(session).ok());
    for (const auto& [path, value] : c.expected) {
      // at() throws for a pointer that leads nowhere, so a mistyped path in the table fails
      // instead of passing unnoticed.
      EXPECT_EQ(session.document.at(json::json_pointer(path)), value) << path;
    }
    auto sent = browser.drain();
    EXPECT_EQ(sent.size(), changes.empty() ? 0u : 1u);
    // Already up to date: the second refresh sends nothing.
    ASSERT_TRUE(refresh_status_flags(session).ok());
    EXPECT_TRUE(browser.drain().empty());
  }
}

// The order is session flags, then the main thread, then the children by id: b is added first, yet
// a comes first in the patch. Flags that already hold their value are left out, such as
// can_continue, which stays false.
TEST(RefreshStatusFlags, PatchesInTheFixedOrder) {
  Session session = new_session(Agent::Codex);
  session.agent_state = agent_state::Running{"t1"};
  add_child(session, "b", true);
  add_child(session, "a", true);
  codex_protocol(session).thread_turns["a"] = "ta";
  codex_protocol(session).thread_turns["b"] = "tb";
  session.document["is_terminating"] = "not a flag";  // not a boolean: always replaced
  std::vector<std::string> paths;
  for (const auto& change : status_flag_changes(session)) paths.push_back(change.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/is_loading", "/is_loading_threads", "/is_terminating", "/threads/main/is_active",
                       "/threads/main/can_stop", "/threads/main/is_thinking", "/threads/a/can_stop",
                       "/threads/a/is_thinking", "/threads/b/can_stop", "/threads/b/is_thinking"}));
}

// The thread id contains a slash, so the error reaches the right thread only if the id is escaped
// in the patch path.
TEST(SetThreadError, WritesTheTextOrNullAndFailsForAMissingThread) {
  Session session = new_session(Agent::Codex, "a/b");
  ASSERT_TRUE(set_thread_error(session, "a/b", "Codex sent output for an unknown tool message.").ok());
  EXPECT_EQ(main_thread(session)["error"], "Codex sent output for an unknown tool message.");
  ASSERT_TRUE(set_thread_error(session, "a/b", std::nullopt).ok());
  EXPECT_TRUE(main_thread(session)["error"].is_null());
  // The copy shows that a failed call leaves the document as it was and does not create the
  // missing thread.
  const json before = session.document;
  EXPECT_FALSE(set_thread_error(session, "nobody", "x").ok());
  EXPECT_EQ(session.document, before);
}

}  // namespace
}  // namespace tidewharf::status_flags_test
