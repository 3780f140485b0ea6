/*
 * Runs list_conversations for the agent kinds and checks the outcome together with what the fake
 * agent read. The list() helper scripts the fake, starts the listing, may begin a shutdown before
 * or during it, and returns the listing; conversations() and failure() then unwrap the side a test
 * expects. What the fake has read adds up over the listings of one test. Claude Code is the
 * exception: it is listed from files on disk, so its test uses the store fixture and no fake.
 */
#include "agent/list_conversations.hpp"

#include <gtest/gtest.h>

#include "agent/agent_traits.hpp"
#include "agent/claude_store_fixture.hpp"
#include "agent/launch_fixture.hpp"
#include "runtime/shutdown_watch.hpp"
#include "support/eventually.hpp"
#include "support/scoped_limits.hpp"
#include "runtime/spawn_task.hpp"
#include "support/run_async.hpp"

namespace tidewharf::list_conversations_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Lets a task look at what the fake has read so far.
struct FakeAgentView {
  // Borrowed, so the fake must outlive the view. The view itself can be copied freely into tasks
  // and lambdas.
  const testing_support::FakeAgent* fake;
  // Looks through what has been read up to now, so a caller may ask again and again until it turns
  // true.
  bool has_received(const std::string& method) const {
    for (auto& message : fake->received()) {
      if (message.value("method", "") == method) return true;
    }
    return false;
  }
  // An answer is a message with this ID and no method. The ID alone would not do, as the requests
  // sent to the agent can carry IDs too.
  bool has_received_answer(const json& id) const {
    for (auto& message : fake->received()) {
      if (!message.contains("method") && message.value("id", json()) == id) return true;
    }
    return false;
  }
};

// A listing deadline that passes once `reached` holds: the fake has surely
// done what the test looks at, however slow the machine is.
ListingTimings deadline_when(std::function<bool()> reached) {
  ListingTimings timings;
  // The task reads `reached` from the closure, not from its own frame, so the closure, kept in
  // timings.deadline, has to outlive the task.
  timings.deadline = [reached = std::move(reached)]() -> Task<void> {
    // When the condition never comes true, the test is marked as failed and the deadline passes
    // all the same, so the listing still ends.
    if (!co_await testing_support::until(reached)) ADD_FAILURE() << "The fake never got as far as the test waits for.";
  };
  return timings;
}

class ListConversationsTest : public ::testing::Test {
 protected:
  // Lists `agent` with the fake playing it: `steps` come before the step
  // {"serve": serve}.
  ConversationListing list(Agent agent, const json& serve, json steps = json::array(),
                           ListingTimings timings = {}, bool shut_down_first = false,
                           std::optional<std::string> shut_down_after = std::nullopt) {
    // "serve" goes last, so the other steps are over before the fake answers its first request.
    steps.push_back({{"serve", serve}});
    launch.fake.script(steps);
    std::optional<ConversationListing> listing;
    launch.fake.run([&]() -> Task<void> {
      // Sent before list_conversations is called, so the listing finds the shutdown already under
      // way.
      if (shut_down_first) shutdown_watch().send(true);
      if (shut_down_after) {
        // Shutdown begins once the fake has read its first request of this
        // method, so the listing is surely past its launch.
        spawn_task([](FakeAgentView fake, std::string method) -> Task<void> {
          // `fake` and `method` are parameters rather than captures, since the closure is a
          // temporary and is gone once this statement ends. Parameters live in the task's own
          // frame, so these references hold for as long as it runs.
          const auto asked = [&fake, &method] { return fake.has_received(method); };
          // Shut down all the same when the request never comes: the test
          // then fails instead of waiting on a listing that never ends.
          if (!co_await testing_support::until(asked)) ADD_FAILURE() << "The fake never read a " << method << " request.";
          shutdown_watch().send(true);
        }(FakeAgentView{&launch.fake}, *shut_down_after));
      }
      listing.emplace(co_await list_conversations(agent, timings));
      release_shutdown_watch();
    });
    // Filled by the task above, which fake.run must have brought to its end.
    return std::move(*listing);
  }

  static std::vector<SessionSummary> conversations(const ConversationListing& listing) {
    // Index 0 of the outcome holds the conversations, index 1 the text of a failure. An unexpected
    // failure is recorded with its text and yields an empty vector, so a caller has to check the
    // size with ASSERT before indexing.
    if (const auto* text = std::get_if<std::string>(&listing.outcome)) {
      ADD_FAILURE() << *text;
      return {};
    }
    return std::get<0>(listing.outcome);
  }

  // The reverse of conversations(): a listing that succeeded is recorded as a failure. It should
  // therefore be called just where the listing is meant to fail.
  static std::string failure(const ConversationListing& listing) {
    if (const auto* text = std::get_if<std::string>(&listing.outcome)) return *text;
    ADD_FAILURE() << "the listing succeeded";
    return {};
  }

  // Gives the parameters of the requests with this method, in the order read; a request without
  // any counts as null, so the size is the number of requests.
  std::vector<json> requests(const std::string& method) const {
    std::vector<json> found;
    for (auto& message : launch.fake.received()) {
      if (message.value("method", "") == method) found.push_back(message.value("params", json()));
    }
    return found;
  }

  testing_support::LaunchFixture launch;
};

TEST_F(ListConversationsTest, RefusedKindsAndShutdownStartNothing) {
  // Shutdown has begun here as well, yet the refusal is what gets reported: the kind is looked at
  // before the shutdown.
  auto listing = list(Agent::OpenCode, json::object(), json::array(), {}, true);
  EXPECT_EQ(listing.agent, Agent::OpenCode);
  EXPECT_EQ(failure(listing), "Session listing is not implemented for this agent yet.");
  EXPECT_EQ(failure(list(Agent::Gemini, json::object())), "Session listing is not implemented for this agent yet.");
  EXPECT_EQ(failure(list(Agent::Codex, json::object(), json::array(), {}, true)), "The server is shutting down.");
  // None of the three outcomes needed a process, so the fake was never started.
  EXPECT_FALSE(launch.start_event().has_value());
}

// The deadline counts the time in which the listing's agent shows no sign of
// work: one that computes past it before it answers is waited for, one that
// neither writes nor computes fails at it.
TEST_F(ListConversationsTest, TheDeadlinePassesForAQuietAgentOnly) {
  testing_support::ScopedLimits quick("listing_timeout=300ms");
  // The agent computes for 1,200 milliseconds, four times the limit, and only then serves. The
  // time in which it works does not count against it.
  const auto working = list(Agent::Codex, json::object(), json::array({{{"busy", {{"ms", 1200}}}}}));
  // The message after << is evaluated just when the check fails. Otherwise failure() would itself
  // fail the test for a listing that succeeded.
  EXPECT_TRUE(std::holds_alternative<std::vector<SessionSummary>>(working.outcome)) << failure(working);
  EXPECT_TRUE(launch.child_gone());

  // This agent neither computes nor writes, so the same 300 milliseconds do run out, and the
  // message names the configured limit.
  const auto quiet = list(Agent::Codex, json::object(), json::array({{{"hang", true}}}));
  EXPECT_EQ(failure(quiet), "Listing conversations timed out after 300 milliseconds.");
}

TEST_F(ListConversationsTest, CodexPagesAreFollowedInOrder) {
  // An empty cursor is a cursor like any other and leads to a second request; null on the third
  // page ends the list. The second page's entry has an empty directory, which is kept as it is and
  // not taken for a missing one.
  json replies = {{"thread/list", json::array({
                      {{"result", {{"data", json::array({{{"id", "t1"}, {"cwd", "/a"}, {"updatedAt", 7}}})},
                                   {"nextCursor", ""}}}},
                      {{"result", {{"data", json::array({{{"id", "t2"}, {"cwd", ""}, {"name", "Two"}}})},
                                   {"nextCursor", "next"}}}},
                      {{"result", {{"data", json::array()}, {"nextCursor", nullptr}}}},
                  })}};
  auto listed = conversations(list(Agent::Codex, {{"replies", replies}}));
  ASSERT_EQ(listed.size(), 2u);
  // updatedAt comes in seconds and is listed in milliseconds: 7 becomes 7,000.
  EXPECT_EQ(listed[0], (SessionSummary{"t1", std::nullopt, "/a", 7000, true}));
  EXPECT_EQ(listed[1], (SessionSummary{"t2", "Two", "", std::nullopt, true}));

  const auto params = requests("thread/list");
  ASSERT_EQ(params.size(), 3u);
  // The first request has no cursor member at all; the later ones repeat these parameters and add
  // one.
  const json first = {{"sortKey", "updated_at"},
                      {"modelProviders", json::array()},
                      {"sourceKinds", {"cli", "vscode", "appServer"}}};
  EXPECT_EQ(params[0], first);
  json second = first;
  second["cursor"] = "";
  // The empty cursor has to be sent back as "", not left out, or the agent would begin again with
  // the first page.
  EXPECT_EQ(params[1], second);
  EXPECT_EQ(params[2]["cursor"], "next");
  EXPECT_TRUE(launch.child_gone());
}

TEST_F(ListConversationsTest, RepeatedCursorDiscardsEverything) {
  auto page = [](const char* id, const char* cursor) {
    return json{{"result", {{"data", json::array({{{"id", id}, {"cwd", "/"}}})}, {"nextCursor", cursor}}}};
  };
  // The cursors run a, b, a. The repeat is not of the page just before, so all cursors seen have
  // to be remembered, not merely the last.
  json replies = {{"thread/list", json::array({page("x", "a"), page("y", "b"), page("z", "a")})}};
  EXPECT_EQ(failure(list(Agent::Codex, {{"replies", replies}})), "The agent repeated a session-list page cursor.");
  // The third reply reveals the loop and no fourth request follows. The three entries read so far
  // are given up.
  EXPECT_EQ(requests("thread/list").size(), 3u);
}

TEST_F(ListConversationsTest, CodexEntryConversion) {
  struct Case {
    json entry;
    std::variant<SessionSummary, std::string> expected;
  };
  // Has no exact double and rounds to 2^64, one more than the largest 64-bit value. A conversion
  // without a range check would be undefined behaviour.
  const double huge = 18446744073709551615.0;
  // A bad time costs the entry its time alone, while a bad ID or directory fails the listing. The
  // large numbers sit on both sides of the overflow to milliseconds: 18446744073709551 times 1,000
  // still fits in 64 bits, and one second more does not. A blank name falls back to the preview,
  // which is kept untrimmed.
  const std::vector<Case> cases = {
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", -5}}, SessionSummary{"a", std::nullopt, "/", std::nullopt, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", 1.5}}, SessionSummary{"a", std::nullopt, "/", std::nullopt, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", "7"}}, SessionSummary{"a", std::nullopt, "/", std::nullopt, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", 18446744073709551ull}},
       SessionSummary{"a", std::nullopt, "/", 18446744073709551000ull, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", 18446744073709552ull}},
       SessionSummary{"a", std::nullopt, "/", std::nullopt, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"updatedAt", huge}}, SessionSummary{"a", std::nullopt, "/", std::nullopt, true}},
      {{{"id", "a"}, {"cwd", "/"}, {"name", "   "}, {"preview", " hello "}},
       SessionSummary{"a", " hello ", "/", std::nullopt, true}},
      {{{"cwd", "/"}}, std::string("The agent returned a session without an ID.")},
      {{{"id", ""}, {"cwd", "/"}}, std::string("The agent returned an invalid session ID.")},
      {{{"id", "a"}, {"cwd", nullptr}}, std::string("The agent returned a session without its working directory.")},
      {json::array(), std::string("The agent returned a session without an ID.")},
  };
  for (const auto& c : cases) {
    // One page with one entry and no nextCursor, so a single request ends the listing.
    json replies = {{"thread/list", {{"result", {{"data", json::array({c.entry})}}}}}};
    auto listing = list(Agent::Codex, {{"replies", replies}});
    if (const auto* text = std::get_if<std::string>(&c.expected)) {
      EXPECT_EQ(failure(listing), *text) << c.entry;
    } else {
      auto listed = conversations(listing);
      ASSERT_EQ(listed.size(), 1u) << c.entry;
      EXPECT_EQ(listed[0], std::get<SessionSummary>(c.expected)) << c.entry;
    }
  }
}

TEST_F(ListConversationsTest, PageWithoutArrayFails) {
  // "data" is there but is an object. That is an error, since reading it as an empty page would
  // hide a reply of the wrong shape.
  json replies = {{"thread/list", {{"result", {{"data", json::object()}}}}}};
  EXPECT_EQ(failure(list(Agent::Codex, {{"replies", replies}})), "The agent did not return a session-list page.");
}

TEST_F(ListConversationsTest, CopilotEntries) {
  // An entry is dropped when isRemote or isDetached is the boolean true, as with the first two.
  // The text "yes" is not true, so the third stays, and its blank name gives way to the summary.
  // The number in modifiedTime is no usable time, so the last entry has none.
  json sessions = json::array({
      {{"sessionId", "remote"}, {"isRemote", true}, {"context", {{"cwd", "/r"}}}},
      {{"sessionId", "detached"}, {"isRemote", false}, {"isDetached", true}, {"context", {{"cwd", "/d"}}}},
      {{"sessionId", "kept"}, {"isRemote", "yes"}, {"name", " "}, {"summary", "Sum"}, {"context", {{"cwd", "/k"}}}},
      {{"sessionId", "plain"}, {"context", {{"cwd", ""}}}, {"modifiedTime", 5}},
  });
  json replies = {{"sessions.list", {{"result", {{"sessions", sessions}}}}}};
  auto listed = conversations(list(Agent::Copilot, {{"replies", replies}}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (SessionSummary{"kept", "Sum", "/k", std::nullopt, true}));
  EXPECT_EQ(listed[1], (SessionSummary{"plain", std::nullopt, "", std::nullopt, true}));
  // The request asks for local sessions, and the flags are checked on the reply all the same.
  EXPECT_EQ(requests("sessions.list").back(), (json{{"source", "local"}}));
}

TEST_F(ListConversationsTest, CopilotFailures) {
  // A null result, an empty ID, and a directory that is a number. One bad entry is enough to fail
  // the listing.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"result", nullptr}}, "Copilot did not return saved conversations."},
      {{{"result", {{"sessions", json::array({{{"sessionId", ""}}})}}}}, "Copilot returned a conversation without its ID."},
      {{{"result", {{"sessions", json::array({{{"sessionId", "s"}, {"context", {{"cwd", 1}}}}})}}}},
       "Copilot returned a conversation without its working directory."},
  };
  for (const auto& [reply, text] : cases) {
    EXPECT_EQ(failure(list(Agent::Copilot, {{"replies", {{"sessions.list", reply}}}})), text);
  }
}

// A handshake reply in which nothing but the session capabilities varies, as these decide whether
// conversations can be listed and deleted.
json acp_initialize(json session_capabilities) {
  return {{"result",
           {{"protocolVersion", 1},
            {"agentCapabilities", {{"loadSession", true}, {"sessionCapabilities", std::move(session_capabilities)}}},
            {"authMethods", json::array()}}}};
}

TEST_F(ListConversationsTest, AcpNeedsTheListingCapability) {
  // The capability has to be an object; true does not count, though it reads like a yes.
  json replies = {{"initialize", acp_initialize({{"list", true}})}};
  EXPECT_EQ(failure(list(Agent::Antigravity, {{"replies", replies}})),
            "The agent does not support listing saved conversations.");
  // Without the capability the request is not even tried.
  EXPECT_TRUE(requests("session/list").empty());

  // An empty object is enough to announce a capability. Both are announced here, listing and
  // deleting.
  replies = {{"initialize", acp_initialize({{"list", json::object()}, {"delete", json::object()}})},
             {"session/list",
              json::array({{{"result", {{"sessions", json::array({{{"sessionId", "s1"}, {"cwd", "/w"}, {"title", "T"}}})},
                                        {"nextCursor", "c"}}}},
                           {{"result", {{"sessions", json::array({{{"sessionId", "s2"}, {"cwd", "/v"}}})}}}}})}};
  auto listed = conversations(list(Agent::Antigravity, {{"replies", replies}}));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], (SessionSummary{"s1", "T", "/w", std::nullopt, true}));
  EXPECT_EQ(listed[1], (SessionSummary{"s2", std::nullopt, "/v", std::nullopt, true}));
  // The first page is asked for with empty parameters, the second with the cursor alone. The
  // refused listing above added nothing to these.
  EXPECT_EQ(requests("session/list"), (std::vector<json>{json::object(), {{"cursor", "c"}}}));

  // Takes back the deleting capability only: the conversations are still listed, but none may be
  // offered for deletion.
  replies["initialize"] = acp_initialize({{"list", json::object()}});
  listed = conversations(list(Agent::Antigravity, {{"replies", replies}}));
  ASSERT_FALSE(listed.empty());
  EXPECT_FALSE(listed[0].can_delete);
}

// A listing keeps no more than any person has saved: an agent that hands
// out new pages without end, or more conversations than that, in pages or in
// one reply, is cut there, and what it listed first is kept.
TEST_F(ListConversationsTest, ListsThatGoOnAreCutAndKeepTheirStart) {
  // Repeats one entry, ID included, which shows that the count is not reduced by merging equal
  // IDs.
  auto entries = [](std::size_t count, const json& entry) { return json(std::vector<json>(count, entry)); };
  const json codex_entry = {{"id", "t"}, {"cwd", "/w"}};
  const json acp_entry = {{"sessionId", "s"}, {"cwd", "/w"}};
  const json copilot_entry = {{"sessionId", "c"}, {"context", {{"cwd", "/w"}}}};
  struct Case {
    std::string name;
    Agent agent;
    std::string method;
    json replies;
    std::size_t listed;
    std::size_t asked;  // the pages asked for
  };
  // Two bounds are tried, 1,000 pages and 10,000 conversations. Pages of one entry out of 1,500
  // stop at the 1,000th page. Pages of 3,000 give 3,000, 6,000, 9,000 and 12,000, so the fourth
  // passes the bound, its surplus is cut and the fifth is not asked for. A single reply of 10,001
  // loses one. The cursors have to differ from page to page, or the repeated-cursor rule would
  // fail the listing first.
  const std::vector<Case> cases = {
      {"Codex pages on and on", Agent::Codex, "thread/list",
       {{"thread/list", {{"result", {{"data", entries(1, codex_entry)}}}, {"numbered_cursor", "p"}, {"pages", 1500}}}},
       1000, 1000},
      {"ACP pages on and on", Agent::Antigravity, "session/list",
       {{"initialize", acp_initialize({{"list", json::object()}})},
        {"session/list", {{"result", {{"sessions", entries(1, acp_entry)}}}, {"numbered_cursor", "p"}, {"pages", 1500}}}},
       1000, 1000},
      {"Codex lists more than is kept", Agent::Codex, "thread/list",
       {{"thread/list", {{"result", {{"data", entries(3000, codex_entry)}}}, {"numbered_cursor", "p"}, {"pages", 5}}}},
       10000, 4},
      {"Copilot lists more than is kept", Agent::Copilot, "sessions.list",
       {{"sessions.list", {{"result", {{"sessions", entries(10001, copilot_entry)}}}}}}, 10000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two Codex cases use the same method and the fake's record goes on from one to the next,
    // so the earlier requests are subtracted.
    const std::size_t asked_before = requests(c.method).size();
    auto listed = conversations(list(c.agent, {{"replies", c.replies}}));
    EXPECT_EQ(listed.size(), c.listed);
    EXPECT_EQ(requests(c.method).size() - asked_before, c.asked);
  }
}

TEST_F(ListConversationsTest, FailuresCarryTheTrimmedDiagnostics) {
  json replies = {{"thread/list", {{"error", {{"code", -32000}, {"message", "listing broke"}}}}}};
  // Blanks and newlines are trimmed at both ends of the diagnostics and kept inside, so "\n
  // first\nsecond \n\t" becomes "first\nsecond".
  auto text = failure(list(Agent::Codex, {{"replies", replies}}, json::array({{{"stderr", "\n  first\nsecond \n\t"}}})));
  EXPECT_TRUE(text.ends_with("\n\nAgent diagnostics:\nfirst\nsecond")) << text;
  EXPECT_NE(text.find("listing broke"), std::string::npos) << text;

  // Diagnostics that are nothing but blanks leave an empty text, and then the heading is left out
  // too.
  text = failure(list(Agent::Codex, {{"replies", replies}}, json::array({{{"stderr", " \n\t\n"}}})));
  EXPECT_EQ(text.find("Agent diagnostics:"), std::string::npos) << text;

  // A listing without failures shows no diagnostics at all.
  replies = {{"thread/list", {{"result", {{"data", json::array()}}}}}};
  EXPECT_TRUE(conversations(list(Agent::Codex, {{"replies", replies}}, json::array({{{"stderr", "noise"}}}))).empty());
}

TEST_F(ListConversationsTest, ProgramThatCannotStartShowsItsCauses) {
  // Replaces the path to the fake with one that does not exist, so the launch itself fails.
  launch.environment.set(std::string(agent_traits(Agent::Codex).override_variable), "/nonexistent/tidewharf-codex");
  const auto text = failure(list(Agent::Codex, json::object()));
  // The causes follow the message after ": ". No process ran, so there is nothing to show as
  // diagnostics.
  EXPECT_TRUE(text.starts_with("Could not launch the agent process.: ")) << text;
  EXPECT_EQ(text.find("Agent diagnostics:"), std::string::npos) << text;
}

TEST_F(ListConversationsTest, DeadlineEndsASilentAgent) {
  // The fake writes its diagnostics before it serves, so they are written
  // once it has read the request that it leaves unanswered.
  json replies = {{"thread/list", {{"silent", true}}}};
  FakeAgentView fake{&launch.fake};
  // The view is captured by value, because the condition is kept inside `timings` and called
  // later, while the listing runs.
  const auto timings = deadline_when([fake] { return fake.has_received("thread/list"); });
  const auto text = failure(list(Agent::Codex, {{"replies", replies}}, json::array({{{"stderr", "waiting\n"}}}), timings));
  // The text names the configured limit of 30 seconds, although here the deadline passed as soon
  // as the request had been read.
  EXPECT_EQ(text, "Listing conversations timed out after 30 seconds.\n\nAgent diagnostics:\nwaiting");
  // Giving up on the agent includes ending its process before the listing returns.
  EXPECT_TRUE(launch.child_gone());
}

TEST_F(ListConversationsTest, ShutdownEndsARunningListing) {
  json replies = {{"thread/list", {{"silent", true}}}};
  // The request stays unanswered and no deadline of the test's own is set, so the shutdown that
  // follows the request is what ends the listing.
  const auto text = failure(list(Agent::Codex, {{"replies", replies}}, json::array(), {}, false, "thread/list"));
  EXPECT_TRUE(text.starts_with("The server is shutting down.")) << text;
  EXPECT_TRUE(launch.child_gone());
}

TEST_F(ListConversationsTest, AgentRequestsAreRefused) {
  // The listing waits for a page that never comes, so the fake stays to read
  // the refusal before the deadline ends it.
  json replies = {{"thread/list", {{"silent", true}}}};
  // A request from the agent, with an ID of its own, written when it has read "thread/list". The
  // listing has to answer it while it still waits for its page.
  json before = {{"thread/list", json::array({{{"id", 99}, {"method", "item/tool/call"}, {"params", json::object()}}})}};
  FakeAgentView fake{&launch.fake};
  // The text is not needed, but failure() still checks that the listing ended without
  // conversations. The deadline passes once the refusal has been read, so the search below cannot
  // come too early.
  failure(list(Agent::Codex, {{"replies", replies}, {"before", before}}, json::array(),
               deadline_when([fake] { return fake.has_received_answer(99); })));
  std::optional<json> answer;
  for (auto& message : launch.fake.received()) {
    if (message.value("id", json()) == 99) answer = message;
  }
  ASSERT_TRUE(answer.has_value());
  // JSON-RPC's code for "method not found": the agent gets a proper error and is not left waiting
  // for an answer.
  EXPECT_EQ((*answer)["error"]["code"], -32601);
  EXPECT_EQ((*answer)["error"]["message"], "Session listing does not support agent requests.");
}

using ClaudeListingTest = testing_support::ClaudeStoreTest;

// Goes through the same entry point as the other kinds, to show that Claude Code's store is what
// answers there and how its errors come out.
TEST_F(ClaudeListingTest, ClaudeCodeIsListedFromItsStore) {
  write_transcript(project("p") / "0f8fad5b-d9cb-469f-a165-70867728950e.jsonl", {json{{"cwd", "/w"}}});
  std::optional<ConversationListing> listing;
  // Runs without a fake and without a script, as no agent process is needed.
  testing_support::run_async([&]() -> Task<void> {
    listing.emplace(co_await list_conversations(Agent::ClaudeCode));
    release_shutdown_watch();
  });
  // Index 0 means conversations. ASSERT is needed, because std::get on the wrong alternative
  // throws.
  ASSERT_EQ(listing->outcome.index(), 0u);
  ASSERT_EQ(std::get<0>(listing->outcome).size(), 1u);

  std::filesystem::remove_all(projects());
  // Puts a plain file where the directory was, which makes the store unreadable rather than empty.
  write_file(projects(), "not a directory");
  testing_support::run_async([&]() -> Task<void> {
    // emplace destroys the first listing, so what follows looks at the second alone.
    listing.emplace(co_await list_conversations(Agent::ClaudeCode));
    release_shutdown_watch();
  });
  ASSERT_EQ(listing->outcome.index(), 1u);
  // The store's error arrives as the outcome's text with its cause attached, in the same form as
  // the reader of the store reports it.
  EXPECT_TRUE(std::get<1>(listing->outcome).starts_with("Could not read Claude Code's projects directory.: "));
}

}  // namespace
}  // namespace tidewharf::list_conversations_test
