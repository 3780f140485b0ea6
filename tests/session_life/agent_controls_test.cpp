// What the turn controls and the permission answers send to a real agent
// process (the scripted fake), in each dialect.

#include <gtest/gtest.h>

#include "agent_messages/copilot_permission_answer.hpp"
#include "session/session_fixture.hpp"
#include "support/scoped_limits.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "records/message.hpp"
#include "session/queue_entry.hpp"
#include "session_life/resume.hpp"
#include "session_life/stop.hpp"
#include "session_life/tool_respond.hpp"

namespace tidewharf::agent_controls_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// A tool message of the main thread that waits for approval.
void show_waiting_tool(Session& session, const std::string& id) {
  json message = {{"id", id}, {"type", "tool"}, {"name", "Bash"}};
  // Every name in kToolStatusFlags gets a boolean, true just for needs_approval, so the message
  // carries the full set of flags. A later status change is a patch that replaces flags, and a
  // replace of a missing member is refused.
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
  // The "/-" at the end of the path appends to the message array. ASSERT_TRUE returns from this
  // helper alone: the calling test goes on after a failure here. The macro needs a plain function,
  // since its bare return does not compile in a coroutine; the coroutine bodies below use EXPECT
  // for that reason.
  ASSERT_TRUE(publish_patch(session, {add_op(thread_pointer(session.conversation_id) + "/messages/-", message)}).ok());
}

// Once the ping's answer is back, the fake has read everything written before it.
Task<void> settled(Session& session) {
  // The script has to be answering by now, which is why the scripts here end in a "serve" step.
  // The outcome is dropped, so a test whose agent fails in the meantime can wait here too.
  auto ping = co_await await_reply(send_request(*session.process, "ping", json::object()));
  (void)ping;
}

// Ends a fake that is still alive and waits until its exit has been reported. Tests where the
// session itself ends the agent await exit_reported alone. Both parameters are references, so the
// caller has to await this while they still exist.
Task<void> finish(Session& session, FakeAgent& fake) {
  (void)terminate(*session.process);
  co_await exit_reported(*fake.observed);
}

// Each case starts a fake whose script first expects the interrupt and then serves, so the ping in
// settled() can be answered. The checks inside the coroutine look at the session, those after
// run() at what the fake read.
TEST(StopSends, TheInterruptOfEachDialect) {
  struct Case {
    std::string name;
    Agent agent;
    bool compaction_pending;
    json expected;  // what the fake reads first
  };
  const std::vector<Case> cases = {
      {"claude_code", Agent::ClaudeCode, false,
       {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
      {"copilot", Agent::Copilot, false, {{"method", "session.abort"}, {"params", {{"sessionId", "main"}}}}},
      {"copilot_while_compacting", Agent::Copilot, true,
       {{"method", "session.history.abortManualCompaction"}, {"params", {{"sessionId", "main"}}}}},
      {"acp", Agent::Gemini, false, {{"method", "session/cancel"}, {"params", {{"sessionId", "main"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, c.agent,
                                   json::array({{{"expect", c.expected}, {"result", json::object()}},
                                                {{"serve", json::object()}}}));
      session->self_handle = session;
      // Starting from Running makes the change to Stopping below the work of stop() alone.
      session->agent_state = agent_state::Running{};
      // This entry is the only difference between the two Copilot cases. With it, stop() has to
      // abort the compaction; without it, the session's turn.
      if (c.compaction_pending) session->pending_operations.emplace(7, pending::Compact{"q1"});
      stop(*session, std::nullopt);
      // No co_await lies between stop() and these two checks, so the state and the browser's flag
      // must change during the call, before the agent has replied.
      EXPECT_TRUE(std::holds_alternative<agent_state::Stopping>(session->agent_state));
      EXPECT_EQ(main_thread(*session)["is_stopping"], true);
      co_await settled(*session);
      // An accepted interrupt leaves the agent alive. The thread's error is printed on failure,
      // since it tells why the agent ended.
      EXPECT_FALSE(is_ended(session->agent_state)) << main_thread(*session)["error"].dump();
      co_await finish(*session, fake);
    });
    auto received = fake.received();
    ASSERT_GE(received.size(), 1u);
    // Objects keep their keys sorted, so the first key is "method" for the Copilot and ACP cases
    // and "request" for Claude Code, although "type" is written first there. This checks presence
    // alone; the values are left to the script's "expect" step.
    EXPECT_TRUE(received[0].contains(c.expected.begin().key()));
  }
}

// The error shown is put together from three parts: the general failure sentence, what could not
// be done, and the agent's own text, "Not running." from the script.
TEST(StopSends, ARefusedClaudeCodeInterruptEndsTheAgent) {
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    auto session = start_session(
        fake, Agent::ClaudeCode,
        json::array({{{"expect", {{"request", {{"subtype", "interrupt"}}}}}, {"error", "Not running."}},
                     {{"serve", json::object()}}}));
    session->self_handle = session;
    session->agent_state = agent_state::Running{};
    stop(*session, std::nullopt);
    // The refusal is written before the ping's answer, so the session has dealt with it when this
    // returns. The failure ends the process, hence no finish() below.
    co_await settled(*session);
    EXPECT_EQ(main_thread(*session)["error"], "The agent process failed. Could not stop Claude Code. Not running.");
    co_await exit_reported(*fake.observed);
  });
}

// A child thread's turn ID comes from the protocol's thread_turns, the main thread's from the
// agent state. The two IDs differ here, "t7" and "t1", so a mix-up would show in the params.
TEST(StopSends, ACodexChildThreadsInterruptForItsTurn) {
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    auto session = start_session(
        fake, Agent::Codex,
        json::array({{{"expect", {{"method", "turn/interrupt"}, {"params", {{"threadId", "child"}, {"turnId", "t7"}}}}},
                      {"result", json::object()}},
                     {{"serve", json::object()}}}));
    session->agent_state = agent_state::Running{"t1"};
    json child = build_thread("main", "child");
    child["is_active"] = true;
    // The child has to be in the document before the refresh below, which works out its can_stop
    // flag, and before stop() is asked for it by ID.
    EXPECT_TRUE(publish_patch(*session, {add_op("/threads/child", child)}).ok());
    codex_protocol(*session).thread_turns["child"] = "t7";
    // Runs after the child is active and its turn is known, so that the flags are worked out from
    // the finished arrangement.
    EXPECT_TRUE(refresh_status_flags(*session).ok());
    EXPECT_EQ(session->document["threads"]["child"]["can_stop"], true);
    stop(*session, "child");
    // The main turn goes on.
    EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
    co_await settled(*session);
    EXPECT_FALSE(is_ended(session->agent_state));
    co_await finish(*session, fake);
  });
  auto received = fake.received();
  ASSERT_GE(received.size(), 1u);
  // Compares the params as a whole, so an extra member would fail as well as a wrong turn.
  EXPECT_EQ(received[0]["params"], json({{"threadId", "child"}, {"turnId", "t7"}}));
}

// Runs the same steps for both answers and compares the full list of methods the fake read. An
// approval may therefore send nothing of its own before the ping, while a denial must add exactly
// one session/cancel ahead of it.
TEST(PermissionAnswers, AnAcpDenialCancelsTheTurnAfterTheAnswer) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allow" : "deny");
    FakeAgent fake;
    // Stays empty when no answer arrives. An empty optional does not equal false, so a denial that
    // was never delivered fails the comparison at the end.
    std::optional<bool> answered;
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, Agent::Gemini, json::array({{{"serve", json::object()}}}));
      session->agent_state = agent_state::Running{};
      auto [sender, receiver] = make_oneshot<bool>();
      // The request goes straight into the protocol's table, under the ID of the tool message
      // shown next. tool_respond gets that same ID, and the test holds the receiving end that the
      // request's handler would otherwise wait on.
      std::get<protocol::Acp>(session->protocol).permission_requests.emplace("call_1", std::move(sender));
      show_waiting_tool(*session, "call_1");
      tool_respond(*session, "main", "call_1", allow);
      // Read without a co_await in between, so tool_respond must have sent the answer before it
      // returned.
      answered = receiver.try_take();
      // The wake-ups queued so far run, as the request's own answer would.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_await settled(*session);
      co_await finish(*session, fake);
    });
    EXPECT_EQ(answered, allow);
    std::vector<std::string> methods;
    // A message without a method, such as a plain answer, would appear as an empty string and fail
    // the comparison instead of being passed over.
    for (const json& message : fake.received()) methods.push_back(message.value("method", ""));
    const std::vector<std::string> expected =
        allow ? std::vector<std::string>{"ping"} : std::vector<std::string>{"session/cancel", "ping"};
    EXPECT_EQ(methods, expected);
  }
}

TEST(PermissionAnswers, ACodexDenialThatDeclinesInterruptsTheTurnFirst) {
  FakeAgent fake;
  std::optional<json> answered;
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::Codex, json::array({{{"serve", json::object()}}}));
    session->agent_state = agent_state::Running{"t1"};
    auto [sender, receiver] = make_oneshot<json>();
    // Codex requests are keyed by thread and message together. The entry names turn "t1" and the
    // decision "decline", which come back below as the interrupted turn and as the answer's
    // "decision".
    std::get<protocol::Codex>(session->protocol)
        .permission_requests.emplace(MessageKey{"main", "call_1"},
                                     PendingPermission{"t1", std::nullopt, "decline", std::move(sender), false});
    show_waiting_tool(*session, "call_1");
    tool_respond(*session, "main", "call_1", false);
    answered = receiver.try_take();
    // The interrupt is already counted as an open operation. Nothing has been awaited since
    // tool_respond, so its reply cannot have removed it yet.
    EXPECT_EQ(session->pending_operations.size(), 1u);
    co_await settled(*session);
    co_await finish(*session, fake);
  });
  EXPECT_EQ(answered, json({{"decision", "decline"}}));
  auto received = fake.received();
  ASSERT_GE(received.size(), 1u);
  // The decision went into the channel held by this test, not to the fake, so the interrupt is the
  // first thing the fake reads. It names the turn of the main thread.
  EXPECT_EQ(received[0]["method"], "turn/interrupt");
  EXPECT_EQ(received[0]["params"], json({{"threadId", "main"}, {"turnId", "t1"}}));
}

// Calls answer_copilot_permission directly, with the browser's answer already in the channel or
// the channel closed. Whatever goes wrong with a rejection, the session lives on; an approval that
// Copilot refuses or leaves unanswered ends it.
TEST(PermissionAnswers, CopilotHearsTheDecisionEvenForARequestGivenUp) {
  const json accepted = {{"result", {{"success", true}}}};
  const json refused = {{"error", {{"code", -32603}, {"message", "No such request."}}}};
  const json unanswered = {{"silent", true}};
  // The agent limit, shortened so that it passes on the answers never given.
  testing_support::ScopedLimits limits("agent_answer_timeout=300ms");
  struct Case {
    std::string name;
    std::optional<bool> answer;  // none: the session gives the request up
    json reply;                  // Copilot's answer to ours
    json decision;
    bool ends;  // a refused approval, or flags the document refuses, fail the session
    // Compared only where `ends` is true, so the cases that live on can leave this default
    // untouched.
    std::string error = "The agent process failed. No such request.";
    bool flag_lost = false;  // the document has lost a session flag before the answer
  };
  const std::vector<Case> cases = {
      {"approved", true, accepted, {{"kind", "approve-once"}, {"approvedInteractively", true}}, false},
      {"denied", false, accepted, {{"kind", "reject"}}, false},
      {"given_up", std::nullopt, accepted, {{"kind", "reject"}}, false},
      {"approval_refused", true, refused, {{"kind", "approve-once"}, {"approvedInteractively", true}}, true},
      {"rejection_refused", false, refused, {{"kind", "reject"}}, false},
      // A missed answer fails what a refusal would: the approval, not the rejection.
      {"approval_unanswered", true, unanswered, {{"kind", "approve-once"}, {"approvedInteractively", true}}, true,
       "The agent process failed. The agent did not answer within 300 milliseconds."},
      {"rejection_unanswered", false, unanswered, {{"kind", "reject"}}, false},
      {"flags_refused", true, accepted, {{"kind", "approve-once"}, {"approvedInteractively", true}}, true,
       "The agent process failed. Replace target does not exist.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    const json serve = {
        {"serve", {{"replies", {{"session.permissions.handlePendingPermissionRequest", c.reply}}}}}};
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, Agent::Copilot, json::array({serve}));
      // Updating the session's flags replaces this member, so the patch is refused once it is
      // gone. That ends the agent even though Copilot accepted the approval.
      if (c.flag_lost) session->document.erase("is_terminating");
      auto [sender, receiver] = make_oneshot<bool>();
      if (c.answer) {
        sender.send(*c.answer);
      } else {
        // Moves the sender into a local that dies at the end of this block. The channel closes
        // without a value, which the wait takes as a request given up, and Copilot still has to
        // hear "reject".
        auto dropped = std::move(sender);
      }
      CopilotPermissionWait wait{std::move(receiver), "perm-1"};
      // The exchange with Copilot, reply or time limit included, is over when this returns, so the
      // state can be checked at once and settled() is not needed.
      co_await answer_copilot_permission(session, std::move(wait));
      EXPECT_EQ(is_ended(session->agent_state), c.ends) << main_thread(*session)["error"].dump();
      if (c.ends) {
        EXPECT_EQ(main_thread(*session)["error"], c.error);
        co_await exit_reported(*fake.observed);
      } else {
        co_await finish(*session, fake);
      }
    });
    auto received = fake.received();
    ASSERT_GE(received.size(), 1u);
    EXPECT_EQ(received[0]["method"], "session.permissions.handlePendingPermissionRequest");
    EXPECT_EQ(received[0]["params"], json({{"sessionId", "main"}, {"requestId", "perm-1"}, {"result", c.decision}}));
  }
}

// An entry's `sent` mark does not keep it back on resume: "first" and "third" go out again around
// "second", in queue order. With nothing queued, the prompt is the single word "Continue".
TEST(Resume, SendsTheQueueAgainOrAsksToContinue) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, bool>> queue;  // text and sent
    std::vector<std::string> sent_texts;             // the prompt Codex gets
  };
  const std::vector<Case> cases = {
      {"queue_sent_before", {{"first", true}, {"second", false}, {"third", true}}, {"first", "second", "third"}},
      {"empty_queue", {}, {"Continue"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      // turn/start is never answered, so no reply can move the session on while the test looks at
      // it.
      auto session = start_session(fake, Agent::Codex,
                                   json::array({{{"serve", {{"replies", {{"turn/start", {{"silent", true}}}}}}}}}));
      session->agent_state = agent_state::Idle{};
      session->last_turn_incomplete = true;
      json queue = json::array();
      for (std::size_t i = 0; i < c.queue.size(); ++i) {
        json entry = message_to_value(make_queue_entry("q" + std::to_string(i), c.queue[i].first, {}));
        // make_queue_entry is not given a sent state here, so the mark is written into the JSON
        // value afterwards.
        entry["sent"] = c.queue[i].second;
        queue.push_back(std::move(entry));
      }
      // Both members exist already, as a replace demands. The error is set so that its removal by
      // resume() can be seen.
      EXPECT_TRUE(publish_patch(*session, {replace_op("/queue", queue), replace_op("/threads/main/error", "Stopped.")}).ok());
      EXPECT_TRUE(refresh_status_flags(*session).ok());
      EXPECT_EQ(session->document["can_continue"], true);
      // The prompt that carried the earlier sending is given up.
      if (!c.queue.empty()) session->pending_operations.emplace(1, pending::Prompt{{"q0"}});
      resume(*session);
      EXPECT_EQ(main_thread(*session)["error"], nullptr);
      co_await settled(*session);
      EXPECT_FALSE(is_ended(session->agent_state)) << main_thread(*session)["error"].dump();
      // The earlier prompt must be forgotten, or its operation would stay open beside the new one
      // for the same entries. The empty case never adds an operation 1.
      EXPECT_EQ(session->pending_operations.count(1), 0u);
      co_await finish(*session, fake);
    });
    std::vector<std::string> texts;
    for (const json& message : fake.received()) {
      if (message.value("method", "") != "turn/start") continue;
      // Texts are gathered over all turn/start messages, so this checks their order and number,
      // not how they are spread over prompts.
      for (const json& part : message["params"]["input"]) texts.push_back(part.value("text", ""));
    }
    EXPECT_EQ(texts, c.sent_texts);
  }
}

}  // namespace
}  // namespace tidewharf::agent_controls_test
