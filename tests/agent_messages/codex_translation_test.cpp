// Codex notifications and requests through handle_agent_message: what a
// subscribed browser sees of a turn, approvals and their answers, streamed
// tool output, turn ends and every malformed message's sentence.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_config/handle_agent_reply.hpp"
#include "runtime/spawn_task.hpp"
#include "session/answer_pending_permissions.hpp"
#include "translation_fixture.hpp"

namespace tidewharf::codex_translation_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Builds a notification, a message without an id. The thread id is written last and replaces one
// the caller passed, so a test that wants another thread changes it in the result. params has to
// be an object, since nlohmann throws when a string key is used on an array or a number.
json note(const std::string& method, json params) {
  params["threadId"] = kConversation;
  return {{"method", method}, {"params", std::move(params)}};
}

// The default turn is the one SetUp puts the session in; passing another makes the item belong to
// a turn that is not running.
json item_note(const std::string& method, json item, const std::string& turn = "turn-1") {
  return note(method, {{"turnId", turn}, {"item", std::move(item)}});
}

// The id is the same for every status, so a started and a completed item built here address one
// message, as do output pieces and approvals that name cmd.
json command_item(const std::string& status) {
  return {{"id", "cmd"}, {"type", "commandExecution"}, {"status", status}, {"command", "make test"}};
}

json approval_request(json id, json params) {
  params["threadId"] = kConversation;
  return {{"id", std::move(id)}, {"method", "item/commandExecution/requestApproval"}, {"params", std::move(params)}};
}

// Each test starts in the middle of turn-1. Messages that are answered at once go through handle;
// requests that wait for a person go through answer_after, because handling them does not finish
// until something answers or ends the request.
class CodexTranslation : public TranslationTest {
 protected:
  // The running state is assigned directly instead of through turn/started, so the status flags
  // are refreshed by hand. Reading the browser's patches at the end keeps those of the opening out
  // of what a test reads first.
  void SetUp() override {
    open_session(Agent::Codex);
    session->agent_state = agent_state::Running{"turn-1"};
    ASSERT_TRUE(refresh_status_flags(*session).ok());
    browsers.at(0).patches();
  }

  // The answer to a request that waits for the browser: the request is
  // handled in a task of its own, the browser's answer is given once the
  // tool message shows, then the request's answer is awaited.
  AgentAnswer answer_after(json request, const std::function<void(Session&)>& respond) {
    return run_async([&]() -> Task<AgentAnswer> {
      auto answer = std::make_shared<std::optional<AgentAnswer>>();
      // The lambda captures nothing and takes all it needs as parameters. A coroutine copies its
      // parameters into its frame, but captures stay in the lambda object, and this one is a
      // temporary that is gone after the statement while the task may still be waiting.
      auto task = spawn_task([](std::shared_ptr<Session> s, json m, std::shared_ptr<std::optional<AgentAnswer>> out) -> Task<void> {
        *out = co_await handle_agent_message(s, std::move(m));
      }(session, std::move(request), answer));
      co_await browsers.at(0).inbox.ready();
      respond(*session);
      // Joining comes before the result is read: the task has stored it only by then, and
      // dereferencing an empty optional is undefined. A respond that neither answers nor ends the
      // request would leave the test waiting here.
      co_await task.join();
      co_return std::move(**answer);
    });
  }

  // Entries are keyed by thread and item id, not by request id. at() throws when the request is
  // not registered or already gone, and the reference must not be used after the entry is removed.
  PendingPermission& waiting(const std::string& item) {
    return std::get<protocol::Codex>(session->protocol).permission_requests.at({kConversation, item});
  }
};

TEST_F(CodexTranslation, ATurnBuildsItsMessagesPieceByPiece) {
  ASSERT_FALSE(handle(note("turn/started", {{"turn", {{"id", "turn-1"}}}})).is_error);
  auto user = item_note("item/completed", {{"id", "u1"}, {"type", "userMessage"}, {"content", {{{"type", "text"}, {"text", "Fix it"}}}}});
  ASSERT_FALSE(handle(user).is_error);
  EXPECT_EQ(session->document["title"], "Fix it");
  EXPECT_EQ(session->document["unread"], false);

  // Reasoning shows nothing; the first text piece makes the message, the next ones append.
  browsers.at(0).patches();
  // One batch is tolerated here; that the reasoning item made no message is settled by the count
  // of two below, the user's message and a1.
  EXPECT_TRUE(patches_of(item_note("item/started", {{"id", "r"}, {"type", "reasoning"}})).size() <= 1);
  patches_of(note("item/agentMessage/delta", {{"itemId", "a1"}, {"turnId", "turn-1"}, {"delta", "Hel"}}));
  auto appended = patches_of(note("item/agentMessage/delta", {{"itemId", "a1"}, {"turnId", "turn-1"}, {"delta", "lo"}}));
  ASSERT_FALSE(appended.empty());
  // The patch carries just the new piece: Hel is already in the browser, so lo is appended and the
  // document holds Hello.
  EXPECT_EQ(appended[0][0]["op"], "append");
  EXPECT_EQ(appended[0][0]["value"], "lo");
  // An empty piece publishes nothing.
  EXPECT_TRUE(patches_of(note("item/agentMessage/delta", {{"itemId", "a1"}, {"turnId", "turn-1"}, {"delta", ""}})).empty());
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1]["text"], "Hello");
  EXPECT_EQ(messages()[1]["role"], "assistant");
  EXPECT_EQ(session->document["unread"], true);

  // The completed item replaces the streamed one in place.
  patches_of(item_note("item/completed", {{"id", "a1"}, {"type", "agentMessage"}, {"text", "Hello."}}));
  // Appending the full text would give HelloHello., and adding it as a new message would give a
  // count of three.
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1]["text"], "Hello.");

  // A plan streams the same way.
  patches_of(note("item/plan/delta", {{"itemId", "p1"}, {"turnId", "turn-1"}, {"delta", "1. read"}}));
  EXPECT_EQ(messages()[2]["text"], "1. read");

  // Text for a message of another turn is refused.
  auto other = handle(note("item/agentMessage/delta", {{"itemId", "a1"}, {"turnId", "turn-2"}, {"delta", "x"}}));
  ASSERT_TRUE(other.is_error);
  EXPECT_EQ(other.value["message"], "Codex sent assistant text for a different turn.");
}

// The row fixes whether the user allows, but the wording of the answer depends on the choices
// Codex offered. A refusal takes cancel when it is offered, even if decline is listed first, and
// decline when accept is the only other choice. With no list at all it gives cancel.
TEST_F(CodexTranslation, CommandApprovalWaitsForTheBrowserAndAnswersInCodexShapes) {
  struct Case {
    const char* name;
    json decisions;  // null: not offered
    bool allow;
    json expected;
  };
  const std::vector<Case> cases = {
      {"allowed", json::array({"accept", "cancel", "decline"}), true, {{"decision", "accept"}}},
      {"refused prefers cancel", json::array({"accept", "decline", "cancel"}), false, {{"decision", "cancel"}}},
      {"refused with decline only", json::array({"accept", "decline"}), false, {{"decision", "decline"}}},
      {"no choices listed", nullptr, false, {{"decision", "cancel"}}},
  };
  int request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one session, so the messages and the record of their turns are emptied
    // together before each.
    session->message_turns.clear();
    messages() = json::array();
    const std::string item = std::string("cmd-") + std::to_string(request);
    json params = {{"itemId", item}, {"turnId", "turn-1"}, {"command", "rm -rf build"}, {"reason", "clean up"}};
    if (!c.decisions.is_null()) params["availableDecisions"] = c.decisions;
    AgentAnswer answer = answer_after(approval_request(request++, params), [&](Session& s) {
      // The card shows before any answer.
      const json& shown = s.document["threads"][kConversation]["messages"].back();
      EXPECT_EQ(shown["needs_approval"], true);
      EXPECT_EQ(shown["name"], "command");
      EXPECT_EQ(shown["command"], "rm -rf build");
      EXPECT_EQ(shown["reason"], "clean up");
      PendingPermission& entry = waiting(item);
      entry.answered = true;
      // An allowance is sent as it stands, while a refusal is derived from the waiting entry,
      // which is why one callback gives cancel in some rows and decline in another.
      entry.answer.send(c.allow ? json{{"decision", "accept"}} : codex_rejected_answer(entry));
    });
    ASSERT_FALSE(answer.is_error) << answer.value.dump();
    EXPECT_EQ(answer.value, c.expected);
    EXPECT_EQ(answer.value.dump(), c.expected.dump());
  }
}

// Codex withdraws the request while it waits. The notification names the request id, not the item,
// and the waiting handler then returns an error instead of a decision. The id 0 has to count as an
// id like any other.
TEST_F(CodexTranslation, ResolvedRequestLapsesAndClearsTheCard) {
  AgentAnswer answer = answer_after(approval_request(0, {{"itemId", "cmd"}, {"turnId", "turn-1"}}), [&](Session&) {
    ASSERT_FALSE(handle(note("serverRequest/resolved", {{"requestId", 0}})).is_error);
  });
  ASSERT_TRUE(answer.is_error);
  EXPECT_EQ(answer.value, json({{"code", -32000}, {"message", "The permission request is no longer pending."}}));
  EXPECT_EQ(messages()[0]["needs_approval"], false);
  EXPECT_TRUE(std::get<protocol::Codex>(session->protocol).permission_requests.empty());
  // An unknown request id changes nothing.
  const json before = session->document;
  ASSERT_FALSE(handle(note("serverRequest/resolved", {{"requestId", 7}})).is_error);
  EXPECT_EQ(session->document, before);
}

// Nobody answers here; the item's own progress ends the wait. A start of the same item leaves the
// card waiting, and its completion ends the request with an error. Assertions that fail inside the
// callback leave just the callback, not the test.
TEST_F(CodexTranslation, FinishedItemEndsItsWaitingApproval) {
  AgentAnswer answer = answer_after(approval_request("r1", {{"itemId", "cmd"}, {"turnId", "turn-1"}}), [&](Session&) {
    ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"))).is_error);
    EXPECT_EQ(messages()[0]["needs_approval"], true);
    ASSERT_FALSE(handle(item_note("item/completed", command_item("completed"))).is_error);
  });
  ASSERT_TRUE(answer.is_error);
  EXPECT_EQ(answer.value["code"], -32000);
  EXPECT_EQ(messages()[0]["completed"], true);
}

// A child thread's approval is refused without a card, hence handle rather than answer_after. The
// refusal takes the form of the method: an empty permission set with the scope turn, or a
// decision. That decision is decline even where cancel is offered, the reverse of the main
// thread's preference.
TEST_F(CodexTranslation, ChildThreadApprovalsAreRefusedAtOnce) {
  const std::string child = "child-1";
  session->document["threads"][child] = session->document["threads"][kConversation];
  const std::vector<std::pair<json, json>> cases = {
      {{{"id", 1}, {"method", "item/permissions/requestApproval"}, {"params", {{"threadId", child}, {"permissions", json::object()}}}},
       {{"permissions", json::object()}, {"scope", "turn"}}},
      {{{"id", 2},
        {"method", "item/commandExecution/requestApproval"},
        {"params", {{"threadId", child}, {"availableDecisions", {"accept", "cancel", "decline"}}}}},
       {{"decision", "decline"}}},
      {{{"id", 3}, {"method", "item/fileChange/requestApproval"}, {"params", {{"threadId", child}}}}, {{"decision", "decline"}}},
  };
  const json before = session->document;
  for (const auto& [request, expected] : cases) {
    AgentAnswer answer = handle(request);
    ASSERT_FALSE(answer.is_error) << answer.value.dump();
    EXPECT_EQ(answer.value, expected);
  }
  EXPECT_EQ(session->document, before);
}

// The first request has a method the program does not take. The second has one it does take, but
// also names an approvalId, and that alone turns it down.
TEST_F(CodexTranslation, RequestsWeDoNotTakeAreRefused) {
  for (json request : {json{{"id", 4}, {"method", "item/tool/call"}, {"params", json::object()}},
                       approval_request(5, {{"itemId", "x"}, {"turnId", "turn-1"}, {"approvalId", "a"}})}) {
    AgentAnswer answer = handle(request);
    ASSERT_TRUE(answer.is_error);
    EXPECT_EQ(answer.value, json({{"code", -32601}, {"message", "Tidewharf does not support this agent request."}}));
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(CodexTranslation, ApprovalForATurnTheUserRefusedIsCancelledAtOnce) {
  ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"))).is_error);
  // denied_turns holds, for a thread, the turn in which the user refused a tool. Since it names
  // the request's turn, the handler answers without asking again and marks the existing message
  // cancelled.
  session->denied_turns[kConversation] = "turn-1";
  AgentAnswer answer = handle(approval_request(9, {{"itemId", "cmd"}, {"turnId", "turn-1"}}));
  ASSERT_FALSE(answer.is_error);
  EXPECT_EQ(answer.value, json({{"decision", "cancel"}}));
  EXPECT_EQ(messages()[0]["cancelled"], true);
}

TEST_F(CodexTranslation, AfterAFailedInterruptTheTurnsApprovalsAreAskedAgain) {
  // The user refused a tool of turn-1, and Codex could not stop the turn.
  session->denied_turns[kConversation] = "turn-1";
  session->agent_state = agent_state::Stopping{"turn-1"};
  constexpr std::uint64_t kInterrupt = 0x8000000000000007ULL;
  session->pending_operations.emplace(kInterrupt, pending::Interrupt{kConversation, "turn-1"});
  // An error reply to an interrupt is still handled successfully: it means the turn was not
  // stopped, and it moves the state from Stopping back to Running.
  ASSERT_TRUE(handle_agent_reply(*session, kInterrupt, Error("No such turn.")).ok());
  ASSERT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));

  // The turn goes on: its next approval waits for the user's answer.
  ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"))).is_error);
  // Had turn-1 stayed in denied_turns, this approval would be answered with cancel at once, as in
  // the test before.
  AgentAnswer answer = answer_after(approval_request(10, {{"itemId", "cmd"}, {"turnId", "turn-1"}}), [&](Session& s) {
    EXPECT_EQ(s.document["threads"][kConversation]["messages"].back()["needs_approval"], true);
    auto& requests = std::get<protocol::Codex>(s.protocol).permission_requests;
    // find is used in place of waiting() so that a missing entry gives a readable failure rather
    // than an exception from at().
    auto entry = requests.find({kConversation, "cmd"});
    if (entry == requests.end()) return ADD_FAILURE() << "the approval was not asked";
    entry->second.answered = true;
    entry->second.answer.send(json{{"decision", "accept"}});
  });
  ASSERT_FALSE(answer.is_error) << answer.value.dump();
  EXPECT_EQ(answer.value, json({{"decision", "accept"}}));
}

TEST_F(CodexTranslation, CommandOutputGrowsByAppending) {
  ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"))).is_error);
  browsers.at(0).patches();
  auto delta = [](const std::string& text, const std::string& turn = "turn-1") {
    return note("item/commandExecution/outputDelta", {{"itemId", "cmd"}, {"turnId", turn}, {"delta", text}});
  };
  // The first piece sets the output, even when it is empty, and is sent as a replace; from then on
  // there is a string to append to.
  auto first = patches_of(delta(""));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0][0]["op"], "replace");
  // 1 << 20 is 1,048,576 bytes. Sending the whole output again with each of the 10,000 small
  // pieces below would come to about 10 GB, so each must go out as an append.
  const std::string megabyte(1 << 20, 'x');
  auto big = patches_of(delta(megabyte));
  ASSERT_FALSE(big.empty());
  EXPECT_EQ(big[0][0]["op"], "append");
  // The ten thousand deltas run on one runtime, as in the server, rather
  // than each on a runtime of its own.
  const int failed = run_async([&]() -> Task<int> {
    int failures = 0;
    for (int i = 0; i < 10000; ++i) failures += (co_await handle_agent_message(session, delta("y"))).is_error;
    co_return failures;
  });
  ASSERT_EQ(failed, 0);
  for (const json& patch : browsers.at(0).patches()) {
    for (const json& op : patch) {
      if (op["path"].get<std::string>().ends_with("/output")) {
        EXPECT_EQ(op["op"], "append");
      }
    }
  }
  // 1,048,576 + 10,000 = 1,058,576 characters: none lost and none doubled. get_ref reads the
  // string in place instead of copying it.
  EXPECT_EQ(messages()[0]["output"].get_ref<const std::string&>().size(), megabyte.size() + 10000);
  // Output after the item completed still lands on it.
  ASSERT_FALSE(handle(item_note("item/completed", command_item("completed"))).is_error);
  ASSERT_FALSE(handle(delta("z")).is_error);
  EXPECT_EQ(messages()[0]["output"].get_ref<const std::string&>().back(), 'z');
}

TEST_F(CodexTranslation, FileChangeKeepsItsBeforeTextsAndOutput) {
  const json change = {{"path", "a.txt"}, {"kind", {{"type", "update"}}}, {"diff", "@@ -1 +1 @@\n-old\n+new\n"}};
  json item = {{"id", "fc"}, {"type", "fileChange"}, {"status", "inProgress"}, {"changes", {change}}};
  ASSERT_FALSE(handle(item_note("item/started", item)).is_error);
  ASSERT_EQ(messages()[0]["changes"].size(), 1u);
  // The change sent by Codex carries no before_text. The test writes it into the document itself,
  // so wherever it is found later it was carried over from the old message.
  messages()[0]["changes"][0]["before_text"] = "old\n";
  ASSERT_FALSE(handle(note("item/fileChange/outputDelta", {{"itemId", "fc"}, {"turnId", "turn-1"}, {"delta", "Success."}})).is_error);
  // A patch update with the same change keeps the before-text.
  browsers.at(0).patches();
  auto updated = patches_of(note("item/fileChange/patchUpdated", {{"itemId", "fc"}, {"turnId", "turn-1"}, {"changes", {change}}}));
  ASSERT_FALSE(updated.empty());
  EXPECT_EQ(updated[0].size(), 1u);
  EXPECT_EQ(messages()[0]["changes"][0]["before_text"], "old\n");
  item["status"] = "completed";
  // The completed item brings an output of its own, and the streamed Success. has to win over it.
  item["output"] = "ignored";
  ASSERT_FALSE(handle(item_note("item/completed", item)).is_error);
  EXPECT_EQ(messages()[0]["changes"][0]["before_text"], "old\n");
  EXPECT_EQ(messages()[0]["output"], "Success.");
  EXPECT_EQ(messages()[0]["completed"], true);
}

// The turn's error goes to the thread and to the unfinished compaction, which is marked failed
// with the same text. The command of the same turn is checked just for having stopped running.
TEST_F(CodexTranslation, FailedTurnShowsItsErrorAndEndsTheTurn) {
  ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"))).is_error);
  ASSERT_FALSE(handle(item_note("item/started", {{"id", "k"}, {"type", "contextCompaction"}, {"status", "inProgress"}})).is_error);
  ASSERT_FALSE(handle(note("turn/completed", {{"turn", {{"id", "turn-1"}, {"status", "failed"}, {"error", {{"message", "Quota exceeded."}}}}}})).is_error);
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
  EXPECT_EQ(main_thread()["error"], "Quota exceeded.");
  EXPECT_EQ(messages()[0]["running"], false);
  EXPECT_EQ(messages()[1]["failed"], true);
  EXPECT_EQ(messages()[1]["error"], "Quota exceeded.");
  EXPECT_TRUE(session->last_turn_incomplete);
}

TEST_F(CodexTranslation, FailedTurnWithoutMessageAndOtherTurns) {
  // Another turn's end only turns its own tools off and leaves the state.
  ASSERT_FALSE(handle(item_note("item/started", command_item("inProgress"), "turn-0")).is_error);
  // A second id is needed because another item called cmd would address the first message instead
  // of adding one for turn-1.
  json current = command_item("inProgress");
  current["id"] = "cmd-current";
  ASSERT_FALSE(handle(item_note("item/started", current, "turn-1")).is_error);
  ASSERT_FALSE(handle(note("turn/completed", {{"turn", {{"id", "turn-0"}, {"status", "completed"}}}})).is_error);
  EXPECT_EQ(messages()[0]["running"], false);
  EXPECT_EQ(messages()[1]["running"], true);
  EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
  ASSERT_FALSE(handle(note("turn/completed", {{"turn", {{"id", "turn-1"}, {"status", "failed"}}}})).is_error);
  EXPECT_EQ(main_thread()["error"], "The agent failed to complete its work.");
}

TEST_F(CodexTranslation, ThreadSettingsTitleAndUsage) {
  // The model stays, so no model list is asked for.
  main_thread()["model"] = "gpt-5";
  // Two values are translated on the way: the service tier fast becomes a true flag, and the
  // profile tidewharf_auto becomes the approval mode auto.
  json settings = {{"model", "gpt-5"}, {"cwd", "/work"}, {"effort", "high"}, {"serviceTier", "fast"},
                   {"approvalPolicy", "on-request"}, {"approvalsReviewer", "user"},
                   {"activePermissionProfile", {{"id", "tidewharf_auto"}}}};
  ASSERT_FALSE(handle(note("thread/settings/updated", {{"threadSettings", settings}})).is_error);
  EXPECT_EQ(main_thread()["model"], "gpt-5");
  EXPECT_EQ(main_thread()["effort"], "high");
  EXPECT_EQ(main_thread()["fast"], true);
  EXPECT_EQ(session->document["approval_mode"], "auto");
  // A null title is valid and clears the stored one; leaving the member out is an error, as
  // MalformedMessagesNameCodex shows.
  ASSERT_FALSE(handle(note("thread/name/updated", {{"threadName", nullptr}})).is_error);
  EXPECT_EQ(session->document["title"], nullptr);
  ASSERT_FALSE(handle(note("thread/name/updated", {{"threadName", "Fix the build"}})).is_error);
  EXPECT_EQ(session->document["title"], "Fix the build");
  ASSERT_FALSE(handle(note("thread/tokenUsage/updated", {{"tokenUsage", {{"last", {{"totalTokens", 1200}}}, {"modelContextWindow", 272000}}}})).is_error);
  EXPECT_EQ(main_thread()["context_tokens"], 1200);
  EXPECT_EQ(main_thread()["context_limit"], 272000);
}

// Codex's values reach a browser that reads the document by its schema:
// one of another type is left out.
TEST_F(CodexTranslation, AReasonOrEffortOfAnotherTypeIsLeftOut) {
  int request = 20;
  // A reason that is not a string must not cost the user the approval: the card still appears and
  // can be answered, with a null reason.
  for (const json& reason : {json{{"text", "clean up"}}, json(7), json::array({"clean up"}), json(true)}) {
    SCOPED_TRACE(reason.dump());
    session->message_turns.clear();
    messages() = json::array();
    const std::string item = "cmd-" + std::to_string(request);
    json params = {{"itemId", item}, {"turnId", "turn-1"}, {"command", "rm -rf build"}, {"reason", reason}};
    AgentAnswer answer = answer_after(approval_request(request++, params), [&](Session& s) {
      const json& shown = s.document["threads"][kConversation]["messages"].back();
      EXPECT_EQ(shown["needs_approval"], true);
      EXPECT_EQ(shown["reason"], nullptr);
      waiting(item).answer.send(json{{"decision", "accept"}});
    });
    EXPECT_FALSE(answer.is_error) << answer.value.dump();
  }

  main_thread()["model"] = "gpt-5";
  // The effort starts as low so that the null at the end shows the old value was cleared, not
  // merely that none was ever set.
  main_thread()["effort"] = "low";
  json settings = {{"model", "gpt-5"}, {"cwd", "/work"}, {"effort", {{"level", "high"}}}};
  ASSERT_FALSE(handle(note("thread/settings/updated", {{"threadSettings", settings}})).is_error);
  EXPECT_EQ(main_thread()["effort"], nullptr);
}

TEST_F(CodexTranslation, ErrorWhileRetryingChangesNothing) {
  const json before = session->document;
  // willRetry decides: an error leaves the document alone while Codex tries again, and becomes the
  // thread's error when no retry follows.
  ASSERT_FALSE(handle(note("error", {{"error", {{"message", "Reconnecting"}}}, {"willRetry", true}})).is_error);
  EXPECT_EQ(session->document, before);
  ASSERT_FALSE(handle(note("error", {{"error", {{"message", "Stream lost."}}}, {"willRetry", false}})).is_error);
  EXPECT_EQ(main_thread()["error"], "Stream lost.");
}

// The rows rely on two messages of turn-1 that the loop creates, a1 from the assistant and u9 from
// the user: text for u9 and a permission for a1 fail on the kind of message. Accept offered alone
// leaves no way to reject, cancel alone no way to allow. A missing turn is reported before the
// item is looked up, since the row naming cmd without one gets the turn sentence though the loop
// creates no such item.
TEST_F(CodexTranslation, MalformedMessagesNameCodex) {
  const std::vector<std::pair<json, std::string>> cases = {
      {note("error", {{"error", json::object()}}), "Codex sent an error without a message."},
      {note("turn/started", {{"turn", json::object()}}), "Codex started a turn without its ID."},
      {note("turn/completed", {{"turn", {{"status", "completed"}}}}), "Codex completed a turn without its ID."},
      {note("turn/completed", {{"turn", {{"id", "t"}}}}), "Codex completed a turn without its status."},
      {note("turn/completed", {{"turn", {{"id", "t"}, {"status", "done"}}}}), "Codex returned an invalid completed-turn status."},
      {note("item/started", {{"item", command_item("inProgress")}}), "Codex sent a conversation item without its turn ID."},
      {note("item/agentMessage/delta", {{"turnId", "turn-1"}, {"delta", "x"}}), "Codex sent assistant text without its message ID."},
      {note("item/agentMessage/delta", {{"itemId", "a1"}, {"delta", "x"}}), "Codex sent assistant text without its turn ID."},
      {note("item/agentMessage/delta", {{"itemId", "a1"}, {"turnId", "turn-1"}}), "Codex sent an invalid assistant text update."},
      {note("item/agentMessage/delta", {{"itemId", "u9"}, {"turnId", "turn-1"}, {"delta", "x"}}),
       "Codex sent assistant text for a different message type."},
      {note("thread/name/updated", json::object()), "Codex sent a title update without its title."},
      {note("thread/name/updated", {{"threadName", 3}}), "Codex sent an invalid title."},
      {note("thread/settings/updated", {{"threadSettings", {{"model", "m"}}}}), "Codex sent incomplete thread settings."},
      {note("thread/tokenUsage/updated", {{"tokenUsage", {{"last", {{"totalTokens", -1}}}}}}), "Codex sent an invalid context token count."},
      {note("thread/tokenUsage/updated", {{"tokenUsage", {{"last", {{"totalTokens", 1}}}, {"modelContextWindow", "big"}}}}),
       "Codex sent an invalid context limit."},
      {note("item/commandExecution/outputDelta", {{"turnId", "turn-1"}, {"delta", "x"}}), "Codex sent a tool update without its message ID."},
      {note("item/commandExecution/outputDelta", {{"itemId", "cmd"}, {"delta", "x"}}), "Codex sent a tool update without its turn ID."},
      {note("item/commandExecution/outputDelta", {{"itemId", "nobody"}, {"turnId", "turn-1"}, {"delta", "x"}}),
       "Codex sent output for an unknown tool message."},
      {approval_request(20, {{"turnId", "turn-1"}}), "Codex requested permission without a message ID."},
      {approval_request(21, {{"itemId", "x"}}), "Codex requested permission without a turn ID."},
      {approval_request(22, {{"itemId", "x"}, {"turnId", "turn-1"}, {"availableDecisions", {"accept"}}}),
       "Codex requested approval without a Reject choice."},
      {approval_request(23, {{"itemId", "x"}, {"turnId", "turn-1"}, {"availableDecisions", {"cancel"}}}),
       "Codex requested approval without a one-time Allow choice."},
      {approval_request(24, {{"itemId", "a1"}, {"turnId", "turn-1"}}), "Codex requested tool permission for a text message."},
      {{{"id", 25}, {"method", "item/permissions/requestApproval"}, {"params", {{"threadId", kConversation}, {"permissions", 1}}}},
       "Codex requested an invalid permission grant."},
  };
  for (const auto& [message, sentence] : cases) {
    SCOPED_TRACE(message.dump());
    // A failure on the main thread ends the session, so each case gets a fresh one.
    SetUp();
    ASSERT_FALSE(handle(item_note("item/started", {{"id", "a1"}, {"type", "agentMessage"}, {"text", ""}})).is_error);
    ASSERT_FALSE(handle(item_note("item/completed", {{"id", "u9"}, {"type", "userMessage"}, {"content", {{{"type", "text"}, {"text", "q"}}}}})).is_error);
    AgentAnswer answer = handle(message);
    ASSERT_TRUE(answer.is_error);
    EXPECT_EQ(answer.value["code"], -32603);
    EXPECT_EQ(answer.value["message"], sentence);
  }
}

TEST_F(CodexTranslation, UnknownChildThreadNotificationsAreDropped) {
  const json before = session->document;
  json message = note("item/agentMessage/delta", {{"itemId", "a"}, {"turnId", "t"}, {"delta", "x"}});
  // note has already written the main thread's id, so it is replaced afterwards. Unlike a
  // malformed message this is no error: the piece is dropped and the threads stay as they were.
  message["params"]["threadId"] = "somebody-else";
  EXPECT_FALSE(handle(message).is_error);
  EXPECT_EQ(session->document["threads"], before["threads"]);
}

}  // namespace
}  // namespace tidewharf::codex_translation_test
