// Copilot and ACP conversations configured from their opening details, and
// the replies to their prompts and settings changes.

#include <gtest/gtest.h>

#include "agent_config/configure_conversation.hpp"
#include "agent_config/handle_agent_reply.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "json_patch/json_pointer.hpp"
#include "records/message.hpp"
#include "session/queue_entry.hpp"

namespace tidewharf::copilot_acp_config_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Feeds hand-written agent answers straight into configure_conversation and handle_agent_reply,
// then checks what they leave in the session. A configuration scenario opens a session in the
// Starting state and passes the opening details. A reply scenario opens a session, puts sent
// commands into the document's queue, registers the operation that waits for them, and answers it
// by its id. The operation names its queue entries by id, so both must be in place before the
// reply. Results are read from the shared session: its document, agent state, pending operations
// and ACP streaming state.
class CopilotAcpConfig : public TranslationTest {
 protected:
  // The arguments besides the details are fixed or come from the session, so scenarios differ by
  // the agent opened, the session's prior state and the details.
  Result<void> configure(const json& details) {
    return configure_conversation(json(nullptr), *session, true, kConversation, session->agent, details, std::nullopt,
                                  false, std::nullopt);
  }
  // Configuration belongs to start-up, so the state that open_session leaves is replaced with
  // Starting. Opening anew also lets one test run several scenarios without values carried over.
  void starting(Agent agent) {
    open_session(agent);
    session->agent_state = agent_state::Starting{};
  }
  // Writes the entry into the document directly and marks it sent, as a command whose answer is
  // still awaited. The id must match the one named in the pending operation.
  void queue(const std::string& id, const std::string& text) {
    json entry = message_to_value(make_queue_entry(id, text, {}));
    entry["sent"] = true;
    session->document["queue"].push_back(entry);
  }
  // Registers the operation under a fresh id and returns that id, which is what ties a later reply
  // to it.
  std::uint64_t pending(PendingOperation operation) {
    const std::uint64_t id = next_operation++;
    session->pending_operations.emplace(id, std::move(operation));
    return id;
  }
  // An outcome holding an Error stands for an agent that refused or failed the request; a json
  // outcome is the body of its answer.
  Result<void> reply(std::uint64_t id, Result<json> outcome) { return handle_agent_reply(*session, id, std::move(outcome)); }
  // The flag is the name of the status field to set, such as "running" or "completed", so one
  // helper builds a tool in whichever state a case needs.
  void add_tool(const std::string& id, const std::string& name, const char* flag) {
    json tool = message_to_value(Message{id, Role::Assistant, std::nullopt, ToolMessage{}});
    tool["name"] = name;
    tool[flag] = true;
    messages().push_back(tool);
  }
  // Not reset when a test opens another session, so ids stay distinct within one test; GoogleTest
  // builds a new fixture for each test, which starts at 1 again.
  std::uint64_t next_operation = 1;
};

TEST_F(CopilotAcpConfig, CopilotTakesEverythingFromItsOpeningDetails) {
  starting(Agent::Copilot);
  // The list mixes a plain model, an entry without an id, and the selected model "b", the one
  // entry with efforts.
  const json details{{"cwd", "/w"},
                     {"approval_mode", "auto"},
                     {"model", {{"modelId", "b"}, {"reasoningEffort", "high"}}},
                     {"models", {{"list", {{{"id", "a"}}, {{"name", "no id"}}, {{"id", "b"}, {"supportedReasoningEfforts", {"low", "high"}}}}}}}};
  ASSERT_TRUE(configure(details).ok());
  const json& document = session->document;
  EXPECT_EQ(document["title"], nullptr);
  EXPECT_EQ(document["can_set_title"], true);
  EXPECT_EQ(main_thread()["cwd"], "/w");
  EXPECT_EQ(main_thread()["model"], "b");
  EXPECT_EQ(main_thread()["effort"], "high");
  EXPECT_EQ(document["approval_mode"], "auto");
  // The entry that has just a name is skipped without failing the configuration, which leaves "a"
  // and "b" in list order.
  EXPECT_EQ(document["available_models"], json({"a", "b"}));
  // These are the efforts of the list entry whose id equals the selected modelId, here "b".
  EXPECT_EQ(document["available_efforts"], json({"low", "high"}));
  EXPECT_FALSE(document["available_commands"].empty());

  // Values of another type than the document gives them are left out.
  starting(Agent::Copilot);
  json odd = details;
  odd["model"] = {{"modelId", "b"}, {"reasoningEffort", {{"level", "high"}}}};
  // Index 2 is the entry for "b". The filter works per element: "low" stays, while the number and
  // the object are dropped, and the configuration still succeeds.
  odd["models"]["list"][2]["supportedReasoningEfforts"] = {"low", 2, {{"id", "high"}}};
  ASSERT_TRUE(configure(odd).ok());
  EXPECT_EQ(main_thread()["effort"], nullptr);
  EXPECT_EQ(session->document["available_efforts"], json({"low"}));
  starting(Agent::Copilot);
  odd["model"] = {{"modelId", 5}};
  ASSERT_TRUE(configure(odd).ok());
  EXPECT_EQ(main_thread()["model"], nullptr);

  starting(Agent::Copilot);
  json unmatched = details;
  // No list entry has this id, so there is nothing to take efforts from and the list of efforts
  // ends up empty instead of failing the call.
  unmatched["model"]["modelId"] = "zzz";
  ASSERT_TRUE(configure(unmatched).ok());
  EXPECT_EQ(session->document["available_efforts"], json::array());

  starting(Agent::Copilot);
  auto failed = configure({{"title", "Saved"}, {"models", json::object()}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Copilot did not return its models.");
  // The title went out before the models were read.
  EXPECT_EQ(session->document["title"], "Saved");
  EXPECT_EQ(session->document["can_set_title"], true);
  // Commands are still empty because the failure over the models comes before they are filled in.
  EXPECT_EQ(session->document["available_commands"], json::array());
}

TEST_F(CopilotAcpConfig, AcpNeedsAnAbsoluteWorkingDirectory) {
  // A relative path, a null and a number must all end in the same error: the value has to be a
  // string and an absolute path.
  for (const json& cwd : {json("relative/dir"), json(nullptr), json(3)}) {
    starting(Agent::Gemini);
    const json before = session->document;
    auto failed = configure({{"cwd", cwd}});
    ASSERT_FALSE(failed.ok()) << cwd;
    EXPECT_EQ(failed.error().message(), "The agent did not report the conversation's working directory.");
    // The directory is checked before anything is written, so a rejected configuration leaves no
    // partial change.
    EXPECT_EQ(session->document, before);
  }
  starting(Agent::Antigravity);
  // The approval mode and the streaming id are given old values first, so that the checks below
  // prove configuration resets them and does not merely find them at their defaults.
  session->document["approval_mode"] = "auto";
  acp_protocol(*session).streaming_message_id = "old";
  ASSERT_TRUE(configure({{"cwd", "/w"}}).ok());
  EXPECT_EQ(main_thread()["cwd"], "/w");
  EXPECT_EQ(session->document["approval_mode"], "manual");
  EXPECT_FALSE(acp_protocol(*session).streaming_message_id);
  EXPECT_EQ(session->document["can_set_title"], false);
}

TEST_F(CopilotAcpConfig, ACopilotTurnEndsWithItsReply) {
  struct Case {
    const char* name;
    bool stopping;
    bool failed;
    // The expected thread error. It is null for the failure while stopping: a turn being stopped
    // ends without showing the agent's message.
    json error;
  };
  const std::vector<Case> cases = {
      {"done", false, false, nullptr},
      {"failed", false, true, "The model is overloaded."},
      {"failed while stopping", true, true, nullptr},
  };
  for (const auto& c : cases) {
    open_session(Agent::Copilot);
    if (c.stopping) session->agent_state = agent_state::Stopping{};
    queue("q1", "hello");
    queue("q2", "more");
    // One tool for each outcome at the end of a turn: the one awaiting approval is cancelled, the
    // running compaction keeps running, and the completed one is left as it is.
    add_tool("t1", "command", "needs_approval");
    add_tool("t2", "compact", "running");
    add_tool("t3", "read", "completed");
    // One prompt can cover several queue entries; its single reply must remove both.
    auto id = pending(pending::Prompt{{"q1", "q2"}});
    Result<json> outcome = c.failed ? Result<json>(Error("The model is overloaded.")) : Result<json>(json::object());
    ASSERT_TRUE(reply(id, std::move(outcome)).ok()) << c.name;
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state)) << c.name;
    EXPECT_EQ(session->document["queue"], json::array()) << c.name;
    EXPECT_EQ(messages()[0]["cancelled"], true) << c.name;
    EXPECT_EQ(messages()[0]["needs_approval"], false) << c.name;
    EXPECT_EQ(messages()[1]["running"], true) << c.name;
    EXPECT_EQ(messages()[2]["completed"], true) << c.name;
    EXPECT_EQ(main_thread()["error"], c.error) << c.name;
    EXPECT_EQ(session->document["unread"], true) << c.name;
    // A turn counts as incomplete when it failed or was being stopped; of the three cases, just
    // "done" is complete.
    EXPECT_EQ(session->last_turn_incomplete, c.failed || c.stopping) << c.name;
    EXPECT_TRUE(session->pending_operations.empty()) << c.name;
  }
}

TEST_F(CopilotAcpConfig, CopilotSettingsAreShownOnlyOnceConfirmed) {
  struct Case {
    const char* name;
    PendingOperation operation;
    const char* command;
    Result<json> outcome;
    std::string failure;  // empty: success
    // A JSON pointer into the document, with the value expected there after the reply, whether it
    // succeeded or not.
    std::string path;
    json value;
  };
  const json models{{"list", {{{"id", "gpt-5"}, {"supportedReasoningEfforts", {"low"}}}, {{"id", "o3"}}}}};
  std::vector<Case> cases;
  cases.push_back({"effort confirmed", pending::SetEffort{"q"}, "/effort high", json{{"reasoningEffort", "high"}}, "",
                   std::string("/threads/") + kConversation + "/effort", "high"});
  // The reply is compared with the queued command: "high" was asked for and "low" came back, so
  // the effort stays null.
  cases.push_back({"effort not confirmed", pending::SetEffort{"q"}, "/effort high", json{{"reasoningEffort", "low"}},
                   "Copilot did not confirm the selected reasoning effort.",
                   std::string("/threads/") + kConversation + "/effort", nullptr});
  cases.push_back({"approval confirmed", pending::SetApprovalMode{"q"}, "/approval auto", json{{"success", true}}, "",
                   "/approval_mode", "auto"});
  cases.push_back({"approval not confirmed", pending::SetApprovalMode{"q"}, "/approval auto", json{{"success", false}},
                   "Copilot did not confirm the permission change.", "/approval_mode", "manual"});
  // Everything after "/rename" is the title, so "/renameNew name" gives "New name" although no
  // blank follows the command.
  cases.push_back({"rename without a blank", pending::Rename{"q"}, "/renameNew name", json::object(), "", "/title",
                   "New name"});
  cases.push_back({"model switched", pending::SetModel{"q"}, "/model gpt-5",
                   json{{"modelId", "gpt-5"}, {"models", models}}, "", "/available_efforts", json({"low"})});
  // The modelId matches the command, but a deferred switch is not yet in force, so the reply fails
  // and its model list is not taken over either.
  cases.push_back({"model deferred", pending::SetModel{"q"}, "/model gpt-5",
                   json{{"modelId", "gpt-5"}, {"deferred", true}, {"models", models}},
                   "Copilot did not confirm the selected model.", "/available_models", json::array()});
  cases.push_back({"fast is not Copilot's", pending::SetFast{"q"}, "/fast on", json::object(),
                   "This Copilot operation is not implemented.", "/fast_available", false});
  for (auto& c : cases) {
    open_session(Agent::Copilot);
    queue("q", c.command);
    auto id = pending(c.operation);
    auto handled = reply(id, std::move(c.outcome));
    if (c.failure.empty()) {
      ASSERT_TRUE(handled.ok()) << c.name << ": " << handled.error().display();
    } else {
      ASSERT_FALSE(handled.ok()) << c.name;
      EXPECT_EQ(handled.error().message(), c.failure) << c.name;
    }
    const json* value = resolve_pointer(session->document, c.path);
    // A null pointer means the path does not exist, which differs from a path holding a JSON null,
    // as the unconfirmed effort does.
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(*value, c.value) << c.name;
    // The operation is used up by its reply even when the change is not confirmed.
    EXPECT_TRUE(session->pending_operations.empty()) << c.name;
  }
  // The switched model's state comes along with it.
  open_session(Agent::Copilot);
  queue("q", "/model o3");
  ASSERT_TRUE(reply(pending(pending::SetModel{"q"}), json{{"modelId", "o3"}, {"models", models}}).ok());
  EXPECT_EQ(main_thread()["model"], "o3");
  // The reply carries no effort and the list gives "o3" none, so the effort is null.
  EXPECT_EQ(main_thread()["effort"], nullptr);
  EXPECT_EQ(session->document["available_models"], json({"gpt-5", "o3"}));
  EXPECT_EQ(session->document["queue"], json::array());
  // An effort of another type than the document gives it is left out.
  open_session(Agent::Copilot);
  queue("q", "/model o3");
  json odd_effort = {{"modelId", "o3"}, {"models", models}, {"modelState", {{"reasoningEffort", {{"level", "high"}}}}}};
  ASSERT_TRUE(reply(pending(pending::SetModel{"q"}), odd_effort).ok());
  EXPECT_EQ(main_thread()["model"], "o3");
  EXPECT_EQ(main_thread()["effort"], nullptr);

  // A change whose command left the queue meanwhile cannot be confirmed.
  open_session(Agent::Copilot);
  // The requested value is read from the queued command, so without that entry there is nothing to
  // compare "high" with.
  auto lost = reply(pending(pending::SetEffort{"gone"}), json{{"reasoningEffort", "high"}});
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "The Copilot setting change is missing from the queue.");
}

TEST_F(CopilotAcpConfig, AFailedCopilotCompaction) {
  for (bool stopping : {false, true}) {
    open_session(Agent::Copilot);
    if (stopping) session->agent_state = agent_state::Stopping{};
    queue("q", "/compact");
    add_tool("c", "compact", "running");
    // A compaction the agent reports as unsuccessful is still a handled reply: the call succeeds
    // and the failure shows in the tool message and the thread error.
    ASSERT_TRUE(reply(pending(pending::Compact{"q"}), json{{"success", false}}).ok());
    EXPECT_EQ(messages()[0][stopping ? "cancelled" : "failed"], true) << stopping;
    EXPECT_EQ(main_thread()["error"], stopping ? json(nullptr) : json("Copilot did not complete context compaction."));
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
    EXPECT_EQ(session->document["queue"], json::array());
  }
  open_session(Agent::Copilot);
  queue("q", "/compact");
  ASSERT_TRUE(reply(pending(pending::Compact{"q"}),
                    json{{"success", true}, {"contextWindow", {{"currentTokens", 5}, {"tokenLimit", 50}}}})
                  .ok());
  EXPECT_EQ(main_thread()["context_tokens"], 5);
  EXPECT_EQ(main_thread()["context_limit"], 50);
  // Counts that are not numbers are left out.
  queue("q", "/compact");
  // Runs on the same session, where the counts are 5 and 50. Ending at null shows that unreadable
  // counts clear the earlier ones instead of leaving them to look current.
  ASSERT_TRUE(reply(pending(pending::Compact{"q"}),
                    json{{"success", true}, {"contextWindow", {{"currentTokens", "6"}, {"tokenLimit", {{"max", 60}}}}}})
                  .ok());
  EXPECT_EQ(main_thread()["context_tokens"], nullptr);
  EXPECT_EQ(main_thread()["context_limit"], nullptr);
}

TEST_F(CopilotAcpConfig, AnAcpTurnEndsWithItsStopReason) {
  struct Case {
    const char* name;
    Result<json> outcome;
    bool stopping;
    std::string failure;
    bool incomplete;
    json error;
  };
  std::vector<Case> cases;
  cases.push_back({"max tokens", json{{"stopReason", "max_tokens"}}, false, "", true, nullptr});
  // The agent's own "end_turn" does not make the turn complete when a stop was under way.
  cases.push_back({"end of turn while stopping", json{{"stopReason", "end_turn"}}, true, "", true, nullptr});
  // A refusal is a finished answer: the turn is complete and no error is set.
  cases.push_back({"refusal", json{{"stopReason", "refusal"}}, false, "", false, nullptr});
  cases.push_back({"error", Result<json>(Error("Rate limited.")), false, "", true, "Rate limited."});
  for (auto& c : cases) {
    open_session(Agent::Gemini);
    if (c.stopping) session->agent_state = agent_state::Stopping{};
    // An error and a streaming message from before the reply, so the cases show that the turn's
    // end clears the message id and replaces or clears the error.
    main_thread()["error"] = "earlier";
    acp_protocol(*session).streaming_message_id = "m";
    queue("q1", "hi");
    ASSERT_TRUE(reply(pending(pending::Prompt{{"q1"}}), std::move(c.outcome)).ok()) << c.name;
    EXPECT_EQ(session->last_turn_incomplete, c.incomplete) << c.name;
    EXPECT_EQ(main_thread()["error"], c.error) << c.name;
    EXPECT_EQ(session->document["queue"], json::array()) << c.name;
    EXPECT_FALSE(acp_protocol(*session).streaming_message_id) << c.name;
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state)) << c.name;
  }
  for (const json& reason : {json("paused"), json(nullptr)}) {
    open_session(Agent::Gemini);
    queue("q1", "hi");
    json body = json::object();
    if (!reason.is_null()) body["stopReason"] = reason;
    auto failed = reply(pending(pending::Prompt{{"q1"}}), body);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), reason.is_null() ? "ACP ended a response without a stop reason."
                                                         : "ACP returned an unsupported stop reason: paused");
    // Without a usable stop reason the turn is not treated as ended: the prompt stays queued and
    // the agent stays Running.
    EXPECT_EQ(session->document["queue"].size(), 1u);
    EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
  }
}

TEST_F(CopilotAcpConfig, AcpSettingsRepliesAndRepliesNobodyWaitsFor) {
  open_session(Agent::OpenCode);
  queue("q", "/model big");
  // The agent's refusal is shown as the thread's error and the command leaves the queue, while the
  // call itself succeeds.
  ASSERT_TRUE(reply(pending(pending::SetModel{"q"}), Result<json>(Error("No such model."))).ok());
  EXPECT_EQ(main_thread()["error"], "No such model.");
  EXPECT_EQ(session->document["queue"], json::array());

  // A reply for an operation that is not there changes nothing and keeps the session going.
  open_session(Agent::OpenCode);
  const json before = session->document;
  // Ids are handed out from 1, so 4242 was never registered, and even a valid end of turn has no
  // effect.
  EXPECT_TRUE(reply(4242, json{{"stopReason", "end_turn"}}).ok());
  auto compact = pending(pending::Compact{"q"});
  EXPECT_TRUE(reply(compact, json::object()).ok());
  EXPECT_EQ(session->document, before);
  EXPECT_FALSE(is_ended(session->agent_state));
  // The compaction is registered but the reply does not consume it, so it is the one operation
  // left.
  EXPECT_EQ(session->pending_operations.size(), 1u);
}

}  // namespace
}  // namespace tidewharf::copilot_acp_config_test
