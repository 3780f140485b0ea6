// Codex replies applied to the session: model pages, prompt and settings
// receipts, interrupts, the end of loading and history pages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_config/handle_agent_reply.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/session_fixture.hpp"
#include "session/thread.hpp"

namespace tidewharf::codex_reply_test {
namespace {

using nlohmann::json;
using testing_support::new_session;

// Applies one Codex answer at a time to an idle session on model gpt-5 and checks the queue, the
// thread's error, the agent state and what stays pending. The fixture registers the operation,
// hands its outcome to handle_agent_reply and keeps the session for the next step of the same
// test. Some operations end with their answer; others, such as a prompt or an effort change, stay
// pending afterwards. Because the fixture reuses one id, such a leftover has to be cleared before
// a different operation is answered.
constexpr std::uint64_t kOperation = 0x8000000000000001ULL;

// gtest builds a new fixture for each test, so the session carries over between steps of a test
// but not between tests.
class CodexReply : public ::testing::Test {
 protected:
  void SetUp() override {
    session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    // The model list is read against this name: efforts and speed are taken from the entry whose
    // model equals the current one.
    thread()["model"] = "gpt-5";
  }
  json& thread() { return session.document["threads"]["main"]; }
  // Marks the entry as sent, the state of a message or command whose answer is awaited. The
  // replies find it by id and remove it when it ends.
  void queue(const std::string& id, const std::string& text) {
    json entry = message_to_value(make_queue_entry(id, text, {}));
    entry["sent"] = true;
    session.document["queue"].push_back(entry);
  }
  // emplace does not replace an operation that is still pending under kOperation; the answer would
  // then go to the old one.
  Result<void> reply(PendingOperation operation, Result<json> outcome) {
    session.pending_operations.emplace(kOperation, std::move(operation));
    return handle_agent_reply(session, kOperation, std::move(outcome));
  }
  Session session;
};

// o3 is listed already and stays first, and gpt-5 is appended once. The efforts are those of gpt-5
// alone. Speed is available through additionalSpeedTiers although serviceTiers is empty. Without a
// nextCursor this page is the last, so the command q1 leaves the queue.
TEST_F(CodexReply, LastModelPageFillsTheListsAndEndsTheModelCommand) {
  session.document["available_models"] = json::array({"o3"});
  queue("q1", "/model gpt-5");
  json page = {{"data",
                {{{"model", "gpt-5"},
                  {"supportedReasoningEfforts", {{{"reasoningEffort", "low"}}, {{"reasoningEffort", "high"}}}},
                  {"serviceTiers", json::array()},
                  {"additionalSpeedTiers", {"priority"}}},
                 {{"model", "o3"}, {"supportedReasoningEfforts", json::array()}}}}};
  ASSERT_TRUE(reply(pending::ListModels{std::nullopt, "q1"}, page).ok());
  EXPECT_EQ(session.document["available_models"], json({"o3", "gpt-5"}));
  EXPECT_EQ(session.document["available_efforts"], json({"low", "high"}));
  EXPECT_EQ(session.document["fast_available"], true);
  EXPECT_TRUE(session.document["queue"].empty());
  EXPECT_TRUE(session.pending_operations.empty());
}

// The o3 entry has no effort list and is still accepted, because it is not the current model. The
// same gap in the gpt-5 entry is an error in the malformed pages below.
TEST_F(CodexReply, PageWithoutTheCurrentModelLeavesEffortsAlone) {
  session.document["available_efforts"] = json::array({"medium"});
  ASSERT_TRUE(reply(pending::ListModels{}, json{{"data", {{{"model", "o3"}}}}}).ok());
  EXPECT_EQ(session.document["available_efforts"], json({"medium"}));
  EXPECT_EQ(session.document["available_models"], json({"o3"}));
}

TEST_F(CodexReply, MalformedModelPagesNameTheirDefect) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "Codex did not return its model list."},
      {{{"data", {{{"model", 5}}}}}, "Codex returned a model without a name."},
      {{{"data", {{{"model", "gpt-5"}}}}}, "Codex returned invalid model effort choices."},
      {{{"data", {{{"model", "gpt-5"}, {"supportedReasoningEfforts", {"high"}}}}}}, "Codex returned an invalid reasoning effort."},
      {{{"data", json::array()}, {"nextCursor", "c1"}}, "Codex repeated the model-list page cursor."},
  };
  // The cases share one session. Each registers an equal operation with cursor c1, so it makes no
  // difference whether a failed reply leaves the previous one pending. The last case fails because
  // its nextCursor is that same c1.
  for (const auto& [page, sentence] : cases) {
    SCOPED_TRACE(page.dump());
    auto handled = reply(pending::ListModels{"c1", std::nullopt}, page);
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error().message(), sentence);
  }
}

TEST_F(CodexReply, PromptReceiptRecordsTheTurnAndStaysPending) {
  session.agent_state = agent_state::Running{};
  ASSERT_TRUE(reply(pending::Prompt{{"q1"}}, json{{"turn", {{"id", "turn-7"}}}}).ok());
  // Running starts without a turn id; the receipt supplies it.
  EXPECT_EQ(std::get<agent_state::Running>(session.agent_state).turn_id, "turn-7");
  // The receipt only says that the turn has begun, so the prompt stays pending after it.
  ASSERT_EQ(session.pending_operations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<pending::Prompt>(session.pending_operations.begin()->second));

  // The prompt above still holds kOperation, and the refused one could not be registered beside
  // it.
  session.pending_operations.clear();
  auto refused = reply(pending::Prompt{{"q1"}}, json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Codex did not acknowledge the message with a turn ID.");
}

TEST_F(CodexReply, FailedPromptShowsTheErrorAndFreesTheSession) {
  session.agent_state = agent_state::Running{};
  queue("q1", "hello");
  // The error is handled inside the session, so the call succeeds. The session becomes idle, the
  // thread shows the reason and q1 leaves the queue, so it does not wait for a turn that never
  // began.
  ASSERT_TRUE(reply(pending::Prompt{{"q1"}}, Error("The model is overloaded.")).ok());
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
  EXPECT_EQ(thread()["error"], "The model is overloaded.");
  EXPECT_TRUE(session.document["queue"].empty());
}

TEST_F(CodexReply, SettingsReceiptsWaitForTheNotificationAndFailuresEndTheCommand) {
  queue("q1", "/effort high");
  ASSERT_TRUE(reply(pending::SetEffort{"q1"}, json::object()).ok());
  // An empty object is a valid receipt, but the effort counts as changed only with the
  // notification. Until then both the operation and its queue entry stay.
  EXPECT_EQ(session.pending_operations.size(), 1u);
  EXPECT_EQ(session.document["queue"].size(), 1u);
  session.pending_operations.clear();

  // A receipt must be an object; a plain string is refused even though it says ok.
  auto bad = reply(pending::SetEffort{"q1"}, json("ok"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Codex returned an invalid command receipt.");

  ASSERT_TRUE(reply(pending::SetEffort{"q1"}, Error("Unknown effort.")).ok());
  EXPECT_TRUE(session.document["queue"].empty());
  EXPECT_EQ(thread()["error"], "Unknown effort.");

  queue("q2", "/rename Build");
  // A rename is complete with its receipt, unlike the effort change above: nothing stays pending
  // and q2 leaves the queue.
  ASSERT_TRUE(reply(pending::Rename{"q2"}, json::object()).ok());
  EXPECT_TRUE(session.document["queue"].empty());
  EXPECT_TRUE(session.pending_operations.empty());
}

TEST_F(CodexReply, FailedInterruptLetsTheTurnGoOn) {
  session.agent_state = agent_state::Stopping{"turn-3"};
  ASSERT_TRUE(reply(pending::Interrupt{"main", "turn-3"}, Error("No such turn.")).ok());
  // Stopping turns back into Running with the same turn id, because the turn was not stopped and
  // its later events still have to match.
  EXPECT_EQ(std::get<agent_state::Running>(session.agent_state).turn_id, "turn-3");
  EXPECT_EQ(thread()["error"], "No such turn.");

  // A successful one waits for the turn's end while the turn is still the one to stop.
  session.agent_state = agent_state::Stopping{"turn-4"};
  ASSERT_TRUE(reply(pending::Interrupt{"main", "turn-4"}, json::object()).ok());
  // The receipt confirms the request, not the end of turn-4, so the interrupt stays pending.
  EXPECT_EQ(session.pending_operations.size(), 1u);
}

TEST_F(CodexReply, LoadingEndsWithTheLastReplyThatHoldsTheMainThread) {
  session.agent_state = agent_state::Starting{};
  // Of the two, only the saved turn status holds the main thread back. The child page under id 7
  // stays pending to the end of the test and must not delay the start.
  session.pending_operations.emplace(7, pending::ChildThreadPage{});
  session.pending_operations.emplace(8, pending::SavedTurnStatus{"turn-1"});
  ASSERT_TRUE(reply(pending::ListModels{}, json{{"data", json::array()}}).ok());
  // The model list is answered, but the saved turn status under id 8 is still awaited.
  EXPECT_TRUE(std::holds_alternative<agent_state::Starting>(session.agent_state));
  session.pending_operations.erase(8);
  session.pending_operations.emplace(9, pending::ListModels{});
  // Answered under its own id, 9, since it was registered directly. It is the last one that
  // counts, so the session leaves Starting although id 7 is still open.
  ASSERT_TRUE(handle_agent_reply(session, 9, json{{"data", json::array()}}).ok());
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
  EXPECT_EQ(session.document["can_set_title"], true);

  // Resumed while a turn ran: the turn goes on once loaded.
  session.agent_state = agent_state::Starting{{}, "turn-9"};
  ASSERT_TRUE(reply(pending::ListModels{}, json{{"data", json::array()}}).ok());
  EXPECT_EQ(std::get<agent_state::Running>(session.agent_state).turn_id, "turn-9");
}

// Ten messages share a turn, as the division drops the remainder: m140 to m149 all belong to t14.
json history_entry(int index) {
  const std::string id = "m" + std::to_string(index);
  return {{"turnId", "t" + std::to_string(index / 10)},
          {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "message " + std::to_string(index)}}}};
}

TEST_F(CodexReply, HistoryKeepsTheNewestHundredOldestFirst) {
  session.document["threads"]["child"] = build_thread(std::string("main"), std::string("helper"));
  session.document["threads"]["child"]["is_loading"] = true;
  json data = json::array();
  // 150 items on one page without a cursor, newest first, so the limit of a hundred has to cut
  // within the page: m149 to m50 are kept.
  for (int index = 149; index >= 0; --index) data.push_back(history_entry(index));
  ASSERT_TRUE(reply(pending::HistoryPage{"child", {}, std::nullopt}, json{{"data", data}}).ok());
  const json& messages = session.document["threads"]["child"]["messages"];
  ASSERT_EQ(messages.size(), 100u);
  EXPECT_EQ(messages.front()["id"], "m50");
  EXPECT_EQ(messages.back()["id"], "m149");
  EXPECT_EQ(session.document["threads"]["child"]["is_loading"], false);
  EXPECT_EQ(session.message_turns.at({"child", "m149"}), "t14");

  auto bad = reply(pending::HistoryPage{"child", {}, std::nullopt}, json{{"data", {{{"item", {{"id", "x"}}}}}}});
  // A malformed page is returned as a failure even for a child. An error that Codex itself reports
  // for a child's history would be shown on that thread instead.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "A Codex history item has no turn ID.");
}

}  // namespace
}  // namespace tidewharf::codex_reply_test
