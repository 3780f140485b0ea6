// The browser's answers to Codex approvals, and stopping and resuming turns,
// on a session record without an agent process: what each control changes in
// the session, and what it would have had to send.

#include <gtest/gtest.h>

#include "agent_messages/message_readers.hpp"
#include "permission_harness.hpp"
#include "session/queue_entry.hpp"
#include "session/thread.hpp"
#include "session_life/resume.hpp"
#include "session_life/stop.hpp"
#include "session_life/tool_respond.hpp"

namespace tidewharf::turn_controls_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The id is put unescaped into JSON pointers such as "/threads/child-thread", so it must contain
// neither "/" nor "~". The same string keys the child in the document and in the session's own
// maps.
const std::string kChild = "child-thread";

// Each test plays both ends of an approval. `register_request` leaves the sending end in the
// session and hands the receiving end to the test, which then calls `tool_respond` and looks at
// what came through, at the request map and at the message's flags.
class CodexApprovals : public TranslationTest {
 protected:
  struct Waiting {
    OneShotReceiver<json> answer;
  };

  // A Codex session with a child thread; the main turn "t1" runs.
  void open_codex() {
    open_session(Agent::Codex);
    // "t1" is also the turn that `register_request` writes into each request, so a denial on the
    // main thread concerns the turn that is running.
    session->agent_state = agent_state::Running{"t1"};
    // The child must be in the document before a request is registered on it, because
    // `register_request` appends to that thread's "messages".
    ASSERT_TRUE(publish_patch(*session, {add_op("/threads/" + kChild, build_thread(kConversation, "child"))}).ok());
    browsers[0].patches();
  }

  // Registers an approval request and its tool message, as the translation does.
  OneShotReceiver<json> register_request(const std::string& thread_id, const std::string& message_id,
                                         std::optional<json> permissions, std::string reject_decision) {
    auto [sender, receiver] = make_oneshot<json>();
    // Requests are keyed by thread and message id together, so "call_1" on the child and "call_1"
    // on the main thread would be two requests. `std::get` throws unless the session speaks the
    // Codex protocol, so `open_codex` comes first.
    std::get<protocol::Codex>(session->protocol)
        .permission_requests.emplace(MessageKey{thread_id, message_id},
                                     PendingPermission{"t1", std::move(permissions), std::move(reject_decision),
                                                       std::move(sender), false});
    // Filed under the same key and turn as the request, so that the tool message and its approval
    // agree on the turn they belong to.
    session->message_turns[{thread_id, message_id}] = "t1";
    json message = {{"id", message_id}, {"type", "tool"}, {"name", "Bash"}};
    // Every flag is written, the false ones too, so the card starts with "needs_approval" as its
    // one true flag and a later comparison covers the whole set.
    for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
    EXPECT_TRUE(publish_patch(*session, {add_op(thread_pointer(thread_id) + "/messages/-", message)}).ok());
    // `receiver` is a structured binding, which the language does not move implicitly on return;
    // without `std::move` this would ask for a copy.
    return std::move(receiver);
  }

  const CodexPermissions& requests() { return std::get<protocol::Codex>(session->protocol).permission_requests; }

  // Both lookups are dereferenced unchecked, so the thread and the message must exist. The result
  // holds one bool for each status flag: all six false means a card with nothing to show, and
  // `only(...)` builds the list with a single flag set.
  std::vector<bool> status(const std::string& thread_id, const std::string& message_id) {
    return status_of(*find_message(*thread_messages(*session, thread_id), message_id));
  }
};

TEST_F(CodexApprovals, AnswersInTheShapeOfTheRequest) {
  const json asked = {{"network", {{"enabled", true}}}};
  struct Case {
    std::string name;
    std::string thread_id;
    std::optional<json> permissions;
    std::string reject_decision;
    bool allow;
    json answer;
    std::vector<bool> status;
  };
  // The answer depends on what was asked. A plain command gets a "decision", "accept" or the
  // request's own reject decision, while a request for permissions gets those same permissions
  // back with the scope "turn".
  const std::vector<Case> cases = {
      {"command_allowed_on_a_child", kChild, std::nullopt, "decline", true, {{"decision", "accept"}},
       std::vector<bool>(6, false)},
      {"permissions_allowed_on_a_child", kChild, asked, "decline", true, {{"permissions", asked}, {"scope", "turn"}},
       std::vector<bool>(6, false)},
      // "cancel" ends the turn by itself: nothing else is sent.
      {"command_denied_with_cancel", kConversation, std::nullopt, "cancel", false, {{"decision", "cancel"}},
       only("rejected")},
      {"command_denied_with_cancel_on_a_child", kChild, std::nullopt, "cancel", false, {{"decision", "cancel"}},
       only("rejected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_codex();
    auto receiver = register_request(c.thread_id, "call_1", c.permissions, c.reject_decision);
    // A second request on the same thread and turn shows how far the answer to the first one
    // reaches: an approval leaves it waiting, a denial cancels it too.
    auto sibling = register_request(c.thread_id, "call_2", std::nullopt, "cancel");
    tool_respond(*session, c.thread_id, "call_1", c.allow);
    EXPECT_FALSE(is_ended(session->agent_state));
    // `try_take` does not wait, so the answer must have been sent by the time `tool_respond`
    // returned.
    auto answer = receiver.try_take();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(status(c.thread_id, "call_1"), c.status);
    EXPECT_FALSE(requests().contains({c.thread_id, "call_1"}));
    if (c.allow) {
      EXPECT_FALSE(sibling.try_take().has_value());
      EXPECT_EQ(status(c.thread_id, "call_2"), only("needs_approval"));
    } else {
      // The denial gives up the rest of the turn.
      EXPECT_EQ(sibling.try_take(), json({{"decision", "cancel"}}));
      EXPECT_EQ(status(c.thread_id, "call_2"), only("cancelled"));
      EXPECT_EQ(session->denied_turns.at(c.thread_id), "t1");
      const auto* stopping = std::get_if<agent_state::Stopping>(&session->agent_state);
      // Only a denial on the main thread stops the session's own turn. For
      // "command_denied_with_cancel" a Stopping state is expected; for the same denial on the
      // child, `stopping` must be null, although the denied turn is recorded under the child's id
      // in both respects alike.
      EXPECT_EQ(stopping != nullptr, c.thread_id == kConversation);
    }
    // A second answer finds nothing.
    const json before = session->document;
    // The second answer is the opposite of the first, so acting on it would change the card and
    // show up in the document.
    tool_respond(*session, c.thread_id, "call_1", !c.allow);
    EXPECT_EQ(session->document, before);
  }
}

TEST_F(CodexApprovals, AnApprovalOnTheMainThreadWaitsForTheQueue) {
  open_codex();
  // While a settings change holds the queue, the allowed request waits: it
  // is answered once the queue has nothing left to send first.
  auto receiver = register_request(kConversation, "call_1", std::nullopt, "decline");
  // This entry is what the approval has to wait behind. With an empty queue, as in the next test,
  // the same call answers the request before it returns.
  const Message entry = make_queue_entry("q1", "also this", {});
  ASSERT_TRUE(publish_patch(*session, {add_op("/queue/-", serialize_message(entry))}).ok());
  session->pending_operations.emplace(1, pending::SetEffort{"q0"});  // a settings change holds the queue
  tool_respond(*session, kConversation, "call_1", true);
  EXPECT_FALSE(receiver.try_take().has_value());
  // The card and the request part ways here: the flags are cleared at once, but the request stays
  // registered, marked approved, and keeps the sender that the later answer needs.
  ASSERT_TRUE(requests().contains({kConversation, "call_1"}));
  EXPECT_TRUE(requests().at({kConversation, "call_1"}).approved);
  EXPECT_EQ(status(kConversation, "call_1"), std::vector<bool>(6, false));
  // Codex reports the item still running meanwhile: the answered card does
  // not ask again.
  const json item = {{"id", "call_1"}, {"type", "commandExecution"}, {"status", "inProgress"}, {"command", "ls"}};
  ASSERT_FALSE(
      handle({{"method", "item/started"}, {"params", {{"threadId", kConversation}, {"turnId", "t1"}, {"item", item}}}})
          .is_error);
  EXPECT_EQ(status(kConversation, "call_1"), std::vector<bool>(6, false));
  EXPECT_TRUE(requests().contains({kConversation, "call_1"}));
  const json before = session->document;
  // An approval that is still waiting to go out cannot be taken back: the denial changes neither
  // the document nor the `approved` mark.
  tool_respond(*session, kConversation, "call_1", false);
  EXPECT_EQ(session->document, before);
  EXPECT_TRUE(requests().at({kConversation, "call_1"}).approved);
}

TEST_F(CodexApprovals, AnApprovalWithNothingQueuedIsAnsweredAtOnce) {
  open_codex();
  auto receiver = register_request(kConversation, "call_1", std::nullopt, "decline");
  tool_respond(*session, kConversation, "call_1", true);
  EXPECT_EQ(receiver.try_take(), json({{"decision", "accept"}}));
  EXPECT_FALSE(requests().contains({kConversation, "call_1"}));
}

// This differs from the case "command_denied_with_cancel" in the reject decision alone. "cancel"
// is simply sent, while "decline" first needs an interrupt.
TEST_F(CodexApprovals, ADenialThatCannotInterruptTheTurnEndsTheAgent) {
  open_codex();
  auto receiver = register_request(kConversation, "call_1", std::nullopt, "decline");
  tool_respond(*session, kConversation, "call_1", false);
  // "decline" leaves the turn running, so the turn is interrupted; with no
  // process that fails, and the request goes unanswered.
  EXPECT_TRUE(is_ended(session->agent_state));
  EXPECT_FALSE(receiver.try_take().has_value());
  EXPECT_EQ(main_thread()["error"], "The agent process failed. The agent process is not running.");
}

class TurnControls : public TranslationTest {};

TEST_F(TurnControls, StopOnTheSessionRoad) {
  struct Case {
    std::string name;
    Agent agent;
    // A function rather than a value: each case builds its state when it runs, and copying the
    // table's entries out of the initializer list copies no `AgentState`.
    std::function<AgentState()> state;
    // What stop leaves: the state, and the main thread's error.
    std::function<bool(const AgentState&)> after;
    // Null means that stopping left no error on the main thread.
    json error;
  };
  auto is_stopping_with = [](std::optional<std::string> turn) {
    // `turn` is captured by value because the returned check outlives this call. An empty `turn`
    // matches only a Stopping state that holds no turn id.
    return [turn](const AgentState& s) {
      const auto* stopping = std::get_if<agent_state::Stopping>(&s);
      return stopping != nullptr && stopping->turn_id == turn;
    };
  };
  auto is_idle = [](const AgentState& s) { return std::holds_alternative<agent_state::Idle>(s); };
  const std::vector<Case> cases = {
      {"idle_claude", Agent::ClaudeCode, [] { return AgentState(agent_state::Idle{}); }, is_idle, nullptr},
      {"already_stopping", Agent::ClaudeCode, [] { return AgentState(agent_state::Stopping{}); }, is_stopping_with(std::nullopt), nullptr},
      // ACP cancels with a notification, which needs a process; nothing else fails.
      {"acp_without_process", Agent::Gemini, [] { return AgentState(agent_state::Running{}); }, is_stopping_with(std::nullopt), nullptr},
      // Codex waits for the turn's id before it interrupts.
      {"codex_before_turn_id", Agent::Codex, [] { return AgentState(agent_state::Running{}); }, is_stopping_with(std::nullopt), nullptr},
      {"claude_without_process", Agent::ClaudeCode, [] { return AgentState(agent_state::Running{}); },
       [](const AgentState& s) { return is_ended(s); },
       "The agent process failed. The agent process is not running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session(c.agent);
    session->agent_state = c.state();
    // The key is present though its value is empty, and the check below asks for the key. Stop
    // must therefore remove the entry itself, even in the idle case, where the state does not
    // change.
    session->denied_turns[kConversation] = std::nullopt;
    stop(*session, std::nullopt);
    EXPECT_TRUE(c.after(session->agent_state));
    EXPECT_EQ(main_thread()["error"], c.error);
    EXPECT_FALSE(session->denied_turns.contains(kConversation));
    EXPECT_TRUE(session->pending_operations.empty());
  }
}

TEST_F(TurnControls, StopGivesUpTheOpenAcpRequests) {
  open_session(Agent::Gemini);
  auto [sender, receiver] = make_oneshot<bool>();
  // ACP requests are keyed by the message id alone and answered with a bool, unlike the Codex
  // ones.
  std::get<protocol::Acp>(session->protocol).permission_requests.emplace("call_1", std::move(sender));
  json message = {{"id", "call_1"}, {"type", "tool"}, {"name", "edit"}};
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
  ASSERT_TRUE(publish_patch(*session, {add_op(thread() + "/messages/-", message)}).ok());
  stop(*session, std::nullopt);
  EXPECT_TRUE(std::get<protocol::Acp>(session->protocol).permission_requests.empty());
  // Giving up a request is not a refusal: no `false` is sent, the request is just removed and its
  // card shown as cancelled.
  EXPECT_FALSE(receiver.try_take().has_value());
  EXPECT_EQ(status_of(messages()[0]), only("cancelled"));
  EXPECT_EQ(main_thread()["is_stopping"], true);
}

TEST_F(TurnControls, StopOnAChildThreadNeedsAThreadThatCanStop) {
  // Only the boolean true lets a thread stop; the string "true" and null count as no.
  for (json can_stop : {json(false), json("true"), json(nullptr)}) {
    SCOPED_TRACE(can_stop.dump());
    open_session(Agent::Codex);
    json child = build_thread(kConversation, "child");
    child["can_stop"] = can_stop;
    ASSERT_TRUE(publish_patch(*session, {add_op("/threads/" + kChild, child)}).ok());
    // The child's turn is known here, so a missing id cannot be why nothing happens: `can_stop`
    // alone holds the stop back.
    codex_protocol(*session).thread_turns[kChild] = "t9";
    const json before = session->document;
    stop(*session, kChild);
    EXPECT_EQ(session->document, before);
    EXPECT_FALSE(is_ended(session->agent_state));
  }
  // A thread that can stop but whose turn Codex has not named: nothing to send.
  open_session(Agent::Codex);
  json child = build_thread(kConversation, "child");
  child["can_stop"] = true;
  ASSERT_TRUE(publish_patch(*session, {add_op("/threads/" + kChild, child)}).ok());
  stop(*session, kChild);
  EXPECT_FALSE(is_ended(session->agent_state));
  EXPECT_TRUE(session->pending_operations.empty());
}

TEST_F(TurnControls, ResumeSendsTheQueueAgainOnlyWhenTheSessionCanContinue) {
  struct Case {
    std::string name;
    std::function<AgentState()> state;
    bool can_continue;
    bool resumed;
  };
  const std::vector<Case> cases = {
      {"idle_and_can_continue", [] { return AgentState(agent_state::Idle{}); }, true, true},
      {"idle_but_cannot_continue", [] { return AgentState(agent_state::Idle{}); }, false, false},
      {"turn_running", [] { return AgentState(agent_state::Running{}); }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    session->agent_state = c.state();
    // Sent entries stand on both sides of an unsent one, so the checks show that resume goes
    // through the whole queue and leaves "q2" as it was.
    json queue = json::array({{{"id", "q1"}, {"text", "first"}, {"sent", true}},
                              {{"id", "q2"}, {"text", "second"}, {"sent", false}},
                              {{"id", "q3"}, {"text", "third"}, {"sent", true}}});
    ASSERT_TRUE(publish_patch(*session, {replace_op("/queue", queue), replace_op(thread() + "/error", "Interrupted."),
                                         replace_op("/can_continue", c.can_continue)})
                    .ok());
    // The prompt names only "q1", yet "q3" is handed back as well: the entry's own "sent" mark
    // decides, not the prompt's list.
    session->pending_operations.emplace(1, pending::Prompt{{"q1"}});
    session->pending_operations.emplace(2, pending::Interrupt{kConversation, ""});
    // A settings change in flight holds the queue, so that what resume hands
    // back stays to be seen here rather than going to the agent.
    session->pending_operations.emplace(3, pending::SetEffort{"q0"});
    resume(*session);
    const json& now = session->document["queue"];
    // Resumed means handed back, so "sent" turns false; in the other two cases it stays true.
    EXPECT_EQ(now[0]["sent"], !c.resumed);
    EXPECT_EQ(now[2]["sent"], !c.resumed);
    EXPECT_EQ(now[1]["sent"], false);
    EXPECT_EQ(main_thread()["error"], c.resumed ? json(nullptr) : json("Interrupted."));
    // The prompt that carried the sent entries is dropped, nothing else.
    EXPECT_EQ(session->pending_operations.size(), c.resumed ? 2u : 3u);
    // There is no agent process, so an attempt to send the queue could have ended the agent; the
    // held queue keeps that from happening.
    EXPECT_FALSE(is_ended(session->agent_state));
  }
}

}  // namespace
}  // namespace tidewharf::turn_controls_test
