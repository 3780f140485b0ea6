// Codex child threads: how a sub-agent's thread description becomes a
// thread of the document, and how the thread notifications that never reach
// the translation keep the child threads in step (start, close, activity on
// a thread the document does not hold), with the fake agent as Codex reading
// the loads they ask for.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/add_child_thread.hpp"
#include "agent_messages/handle_agent_message.hpp"
#include "agent_messages/read_codex_thread.hpp"
#include "runtime/limits.hpp"
#include "session/session_fixture.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf::codex_child_threads_test {
namespace {

using nlohmann::json;
using namespace testing_support;

json spawned(const std::string& id, json extra = json::object()) {
  json thread = {{"id", id}, {"parentThreadId", "main"}};
  thread.update(extra);
  return thread;
}

TEST(CodexChildThread, DescriptionsBecomeThreadsOrAreRefused) {
  struct Case {
    std::string name;
    json description;
    // The thread added under the description's id, or null for none.
    json added;
    std::optional<std::string> failure;
  };
  auto thread = [](const std::string& parent, const std::string& name, json fields = json::object()) {
    json built = build_thread(parent, name);
    built["is_active"] = false;
    built["is_loading"] = true;
    built.update(fields);
    return built;
  };
  const json spawn_path = {{"subAgent", {{"thread_spawn", {{"parent_thread_id", "main"}, {"agent_path", "team/reviewer"}}}}}};
  const std::vector<Case> cases = {
      {"running child with its name and folder",
       spawned("c1", {{"name", "Scout"}, {"cwd", "/repo"}, {"status", {{"type", "active"}}}}),
       thread("main", "Scout", {{"cwd", "/repo"}, {"is_active", true}}), std::nullopt},
      {"named by its agent path's last segment", {{"id", "c1"}, {"name", ""}, {"source", spawn_path}},
       thread("main", "reviewer"), std::nullopt},
      {"an agent path ending in a slash names it by its id",
       {{"id", "c1"}, {"source", {{"subAgent", {{"thread_spawn", {{"parent_thread_id", "main"}, {"agent_path", "team/"}}}}}}}},
       thread("main", "c1"), std::nullopt},
      {"a path without a slash is its own name",
       {{"id", "c1"}, {"source", {{"subAgent", {{"thread_spawn", {{"parent_thread_id", "main"}, {"agent_path", "solo"}}}}}}}},
       thread("main", "solo"), std::nullopt},
      {"parentThreadId wins over the spawn's parent", spawned("c1", {{"parentThreadId", "other"}, {"source", spawn_path}}),
       thread("other", "reviewer"), std::nullopt},
      {"not loaded", spawned("c1", {{"status", {{"type", "notLoaded"}}}}), nullptr, std::nullopt},
      {"the main thread itself", spawned("main"), nullptr, std::nullopt},
      {"closed, even without a parent", {{"id", "gone"}}, nullptr, std::nullopt},
      {"its own parent", spawned("c1", {{"parentThreadId", "c1"}}), nullptr, "An agent cannot be its own parent."},
      {"no id", {{"parentThreadId", "main"}}, nullptr, "Codex returned a child without a native thread ID."},
      {"no parent", {{"id", "c1"}, {"parentThreadId", 7}}, nullptr, "Codex returned a child without its native parent ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = new_session(Agent::Codex);
    session.closed_threads.insert("gone");
    const json before = session.document;
    auto added = add_child_thread(session, c.description);
    if (c.failure) {
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(added.error().message(), *c.failure);
      EXPECT_EQ(session.document, before);
      continue;
    }
    ASSERT_TRUE(added.ok()) << added.error().display();
    EXPECT_EQ(*added, !c.added.is_null());
    if (c.added.is_null()) {
      EXPECT_EQ(session.document, before);
    } else {
      EXPECT_EQ(session.document["threads"]["c1"], c.added);
    }
  }
}

TEST(CodexChildThread, AKnownChildOnlyGetsWhatChanged) {
  Session session = new_session(Agent::Codex);
  ASSERT_TRUE(add_child_thread(session, spawned("c1", {{"name", "Scout"}})).value());
  session.document["threads"]["c1"]["is_loading"] = false;
  Browser browser = Browser::open();
  add_subscriber(session, browser.connection);
  browser.drain();

  // Listed again with a new name and a folder: two replaces in field order,
  // the loading and activity flags untouched.
  auto again = add_child_thread(session, spawned("c1", {{"name", "Lead"}, {"cwd", "/repo"}, {"status", {{"type", "active"}}}}));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  auto seen = browser.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["params"]["patch"], json::parse(R"([{"op":"replace","path":"/threads/c1/cwd","value":"/repo"},
                                                         {"op":"replace","path":"/threads/c1/name","value":"Lead"}])"));
  EXPECT_EQ(session.document["threads"]["c1"]["is_loading"], false);
  EXPECT_EQ(session.document["threads"]["c1"]["is_active"], false);

  // Nothing changed: nothing published.
  ASSERT_TRUE(add_child_thread(session, spawned("c1", {{"name", "Lead"}, {"cwd", "/repo"}})).ok());
  EXPECT_TRUE(browser.drain().empty());
}

json notification(const std::string& method, json params) { return {{"method", method}, {"params", std::move(params)}}; }

json started(json thread) { return notification("thread/started", {{"thread", std::move(thread)}}); }

json closed(const std::string& id) { return notification("thread/closed", {{"threadId", id}}); }

using Loads = std::vector<std::string>;

// The loads the session asked Codex for, as "kind thread", sorted.
Loads loads(const Session& session) {
  Loads found;
  for (const auto& [id, operation] : session.pending_operations) {
    if (const auto* read = std::get_if<pending::ReadThread>(&operation)) found.push_back("read " + read->thread_id);
    if (const auto* resume = std::get_if<pending::ResumeThread>(&operation)) found.push_back("resume " + resume->thread_id);
    if (const auto* page = std::get_if<pending::HistoryPage>(&operation)) found.push_back("history " + page->thread_id);
  }
  std::sort(found.begin(), found.end());
  return found;
}

Task<AgentAnswer> handle(const std::shared_ptr<Session>& session, json message) {
  co_return co_await handle_agent_message(session, std::move(message));
}

TEST(CodexThreadBookkeeping, StartsUnderAKnownParentAddAndLoadTheChild) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // Built before each co_await: a braced list inside the awaited call trips the compiler.
    json message;
    const json before = session->document;
    // A parent the document does not show: the child would hang below nothing.
    message = started(spawned("c1", {{"parentThreadId", "stranger"}}));
    AgentAnswer answer = co_await handle(session, message);
    EXPECT_FALSE(answer.is_error);
    EXPECT_EQ(answer.value, nullptr);
    // The main thread's own start has no parent at all.
    message = started({{"id", "main"}});
    co_await handle(session, message);
    EXPECT_EQ(session->document, before);
    EXPECT_TRUE(session->pending_operations.empty());

    // A thread that closed earlier and starts again is open again.
    session->closed_threads.insert("c1");
    message = started(spawned("c1", {{"name", "Scout"}, {"status", {{"type", "active"}}}}));
    answer = co_await handle(session, message);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_FALSE(session->closed_threads.contains("c1"));
    EXPECT_EQ(session->document["threads"]["c1"]["is_loading"], true);
    EXPECT_EQ(session->document["threads"]["c1"]["is_active"], true);
    EXPECT_EQ(loads(*session), (Loads{"resume c1"}));

    // A grandchild under the child that is now shown.
    message = started(spawned("c2", {{"parentThreadId", "c1"}}));
    co_await handle(session, message);
    EXPECT_EQ(session->document["threads"]["c2"]["parent_thread_id"], "c1");
    EXPECT_EQ(loads(*session), (Loads{"resume c1", "resume c2"}));

    // Its start seen again adds nothing and asks for nothing more.
    message = started(spawned("c1", {{"name", "Scout"}}));
    co_await handle(session, message);
    EXPECT_EQ(loads(*session), (Loads{"resume c1", "resume c2"}));
  });
}

// A session shows so many sub-agents and no more: one more start adds no
// thread and asks Codex for nothing, while a child already shown still gets
// its changes.
TEST(CodexThreadBookkeeping, AChildPastTheMostASessionShowsIsLeftOut) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    for (std::size_t n = 0; n < program_limit("child_threads"); ++n) {
      session->document["threads"]["c" + std::to_string(n)] = build_thread("main", "child");
    }
    json message = started(spawned("one-more"));
    const AgentAnswer answer = co_await handle(session, message);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_FALSE(session->document["threads"].contains("one-more"));
    EXPECT_TRUE(session->pending_operations.empty());
    // Its later work is not looked into either.
    message = notification("item/started", {{"threadId", "one-more"}, {"item", {{"id", "i1"}, {"type", "reasoning"}}}});
    co_await handle(session, message);
    EXPECT_TRUE(session->pending_operations.empty());

    auto renamed = add_child_thread(*session, spawned("c7", {{"name", "Lead"}}));
    EXPECT_TRUE(renamed.ok());
    EXPECT_EQ(session->document["threads"]["c7"]["name"], "Lead");
  });
}

TEST(CodexThreadBookkeeping, CloseForgetsTheChildAndItsWork) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // Built before each co_await: a braced list inside the awaited call trips the compiler.
    json message;
    message = started(spawned("c1"));
    co_await handle(session, message);
    json tool = {{"id", "m1"},        {"role", "assistant"}, {"type", "tool"},      {"name", "command"},
                 {"needs_approval", true}, {"running", false},    {"completed", false}, {"rejected", false},
                 {"cancelled", false},     {"failed", false}};
    session->document["threads"]["c1"]["messages"] = json::array({tool});
    session->message_turns[{"c1", "m1"}] = "t1";
    session->message_turns[{"main", "m0"}] = "t0";
    codex_protocol(*session).thread_turns["c1"] = "t1";
    codex_protocol(*session).thread_texts["c1"] = "It broke.";
    session->denied_turns["c1"] = "t1";
    session->pending_operations.emplace(1, pending::ReadImage{"c1", "m1", 0});
    session->pending_operations.emplace(2, pending::ChildThreadPage{});
    auto [answer, answered] = make_oneshot<json>();
    std::get<protocol::Codex>(session->protocol)
        .permission_requests.emplace(MessageKey{"c1", "m1"},
                                     PendingPermission{"t1", std::nullopt, "decline", std::move(answer), false});
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    browser.drain();

    message = closed("c1");
    AgentAnswer outcome = co_await handle(session, message);
    EXPECT_EQ(outcome.value, nullptr);
    std::optional<json> refusal = co_await answered.receive();
    EXPECT_EQ(refusal, json({{"decision", "decline"}}));
    EXPECT_FALSE(session->document["threads"].contains("c1"));
    bool removed_in_one_patch = false;
    for (const json& note : browser.drain()) {
      removed_in_one_patch = removed_in_one_patch || note["params"]["patch"] == json::parse(R"([{"op":"remove","path":"/threads/c1"}])");
    }
    EXPECT_TRUE(removed_in_one_patch);
    EXPECT_TRUE(session->closed_threads.contains("c1"));
    EXPECT_EQ(session->message_turns.size(), 1u);
    EXPECT_FALSE(codex_protocol(*session).thread_turns.contains("c1"));
    EXPECT_FALSE(codex_protocol(*session).thread_texts.contains("c1"));
    EXPECT_FALSE(session->denied_turns.contains("c1"));
    EXPECT_EQ(session->pending_operations.size(), 1u);
    EXPECT_TRUE(session->pending_operations.contains(2));

    // Its later activity does not bring it back, nor do new starts of its turns.
    const json before = session->document;
    for (const char* method : {"item/completed", "turn/started", "item/started"}) {
      message = notification(method, {{"threadId", "c1"}, {"turnId", "t2"}, {"item", {{"id", "m2"}}}});
      co_await handle(session, message);
    }
    EXPECT_EQ(session->document, before);
    EXPECT_EQ(session->pending_operations.size(), 1u);

    // An "active" status opens it again and reads it.
    message = notification("thread/status/changed", {{"threadId", "c1"}, {"status", {{"type", "active"}}}});
    co_await handle(session, message);
    EXPECT_FALSE(session->closed_threads.contains("c1"));
    EXPECT_EQ(loads(*session), (Loads{"read c1"}));
  });
}

TEST(CodexThreadBookkeeping, ActivityOnAnUnknownChildReadsItOnce) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    const std::vector<std::pair<json, bool>> cases = {
        {notification("item/agentMessage/delta", {{"threadId", "c9"}, {"delta", "x"}}), false},
        {notification("thread/status/changed", {{"threadId", "c9"}, {"status", {{"type", "idle"}}}}), false},
        {notification("turn/started", {{"threadId", "c9"}, {"turn", {{"id", "t1"}}}}), true},
        {notification("item/completed", {{"threadId", "c9"}, {"turnId", "t1"}, {"item", {{"id", "m1"}}}}), true},
    };
    for (const auto& [message, reads] : cases) {
      SCOPED_TRACE(message.dump());
      AgentAnswer answer = co_await handle(session, message);
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(loads(*session), (reads ? Loads{"read c9"} : Loads{}));
    }
    // A second read of a thread whose read is on its way sends nothing.
    EXPECT_TRUE(read_codex_thread(*session, "c9").ok());
    EXPECT_EQ(loads(*session), (Loads{"read c9"}));
    EXPECT_FALSE(session->document["threads"].contains("c9"));

    // A thread that is shown and done loading is not read again.
    EXPECT_TRUE(add_child_thread(*session, spawned("c8")).value());
    session->document["threads"]["c8"]["is_loading"] = false;
    EXPECT_TRUE(read_codex_thread(*session, "c8").ok());
    EXPECT_EQ(loads(*session), (Loads{"read c9"}));
  });
}

}  // namespace
}  // namespace tidewharf::codex_child_threads_test
