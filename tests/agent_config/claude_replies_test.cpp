// Claude Code's replies applied to the session: the settings confirmations
// that take a queued command's value into the document, the model list, the
// error outcomes and the kinds it does not handle.

#include <gtest/gtest.h>

#include "agent_config/handle_agent_reply.hpp"
#include "session/session_fixture.hpp"

namespace tidewharf::claude_replies_test {
namespace {

using nlohmann::json;
using testing_support::main_thread;
using testing_support::new_session;

// A user's text message in the form the queue holds it, marked as already sent to the agent.
json queued(const std::string& id, const std::string& text) {
  return {{"id", id}, {"type", "text"}, {"role", "user"}, {"text", text}, {"images", json::array()}, {"sent", true}};
}

// An idle session whose queue holds the command "q1" and a later prompt.
Session session_with(const std::string& command) {
  // The starting values matter to the tests below. The efforts begin as "low", so a test that
  // expects an empty list proves they were replaced, and the second entry shows that removing a
  // command leaves the rest of the queue alone.
  Session session = new_session(Agent::ClaudeCode);
  session.agent_state = agent_state::Idle{};
  session.document["queue"] = json::array({queued("q1", command), queued("q2", "next")});
  session.document["threads"]["main"]["model"] = "m1";
  session.document["available_efforts"] = {"low"};
  return session;
}

std::vector<std::string> queue_ids(const Session& session) {
  std::vector<std::string> ids;
  for (const json& entry : session.document["queue"]) ids.push_back(entry["id"]);
  return ids;
}

// The agent's reply is an empty object, so the shown value can only come from the queued command
// that the pending operation names by its id. Space around the argument is dropped and space
// inside it is kept: "/effort  high " gives "high", and "/rename", a tab and "My  work" gives "My
// work" with both spaces.
TEST(HandleClaudeReply, AConfirmedSettingShowsTheCommandsValueAndLeavesTheQueue) {
  struct Case {
    std::string name;
    PendingOperation operation;
    std::string command;
    std::string path;
    json value;
  };
  const std::vector<Case> cases = {
      {"effort", pending::SetEffort{"q1"}, "/effort  high ", "/threads/main/effort", "high"},
      {"approval", pending::SetApprovalMode{"q1"}, "/approval auto", "/approval_mode", "auto"},
      {"rename", pending::Rename{"q1"}, "/rename\tMy  work", "/title", "My  work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = session_with(c.command);
    // The key 5 is the request's id. A reply with the same id finds this operation and takes it
    // out of the map.
    session.pending_operations.emplace(5, c.operation);
    auto handled = handle_agent_reply(session, 5, json::object());
    ASSERT_TRUE(handled.ok()) << handled.error().display();
    EXPECT_EQ(session.document.at(json::json_pointer(c.path)), c.value);
    EXPECT_EQ(queue_ids(session), std::vector<std::string>{"q2"});
    EXPECT_TRUE(session.pending_operations.empty());
    EXPECT_TRUE(main_thread(session)["error"].is_null());
  }
}

// A command is missing in two ways here: no queue entry has the id, as with "gone", or the entry
// is there but has no argument to show, as with "/model" or "/rename" followed by spaces. Both are
// errors, and the message names the kind of change.
TEST(HandleClaudeReply, AConfirmationWhoseCommandIsGoneChangesNothing) {
  struct Case {
    PendingOperation operation;
    std::string command;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {pending::SetModel{"q1"}, "/model", "The confirmed Claude Code model change is missing from the queue."},
      {pending::SetEffort{"gone"}, "/effort high", "The confirmed Claude Code effort change is missing from the queue."},
      {pending::SetApprovalMode{"gone"}, "/approval auto",
       "The confirmed Claude Code permission change is missing from the queue."},
      {pending::Rename{"q1"}, "/rename   ", "The confirmed Claude Code title change is missing from the queue."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    Session session = session_with(c.command);
    session.pending_operations.emplace(5, c.operation);
    const json before = session.document;
    auto handled = handle_agent_reply(session, 5, json::object());
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error().message(), c.failure);
    // The document is untouched, queue included, yet the pending operation is used up. A second
    // reply with this id would find nothing to apply.
    EXPECT_EQ(session.document, before);
    EXPECT_TRUE(session.pending_operations.empty());
  }
}

TEST(HandleClaudeReply, AModelListShowsTheModelsAndTheCurrentModelsEfforts) {
  // Both of the later entries fit the model m1, the first by its resolved model and the second by
  // its value. The earlier one wins, so the efforts are "low" and "high" and not "none".
  const json models = json::array({{{"value", "m0"}, {"supportedEffortLevels", {"max"}}},
                                   {{"value", "default"}, {"resolvedModel", "m1"}, {"supportedEffortLevels", {"low", "high"}}},
                                   {{"value", "m1"}, {"supportedEffortLevels", {"none"}}}});
  struct Case {
    std::string name;
    json current_model;
    json efforts;
  };
  const std::vector<Case> cases = {
      {"the resolved model matches first", "m1", {"low", "high"}},
      {"by value", "m0", {"max"}},
      {"no match", "m9", json::array()},
      // A model the thread does not know matches no entry, not the first
      // one that lacks a resolved model.
      {"unknown current model", nullptr, json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = session_with("/model default");
    session.document["threads"]["main"]["model"] = c.current_model;
    // The second field names the queued command that waits for this list.
    session.pending_operations.emplace(5, pending::ListModels{std::nullopt, "q1"});
    auto handled = handle_agent_reply(session, 5, json{{"models", models}});
    ASSERT_TRUE(handled.ok()) << handled.error().display();
    // The list shows the values, so "default" appears as itself and not as the m1 it resolves to.
    EXPECT_EQ(session.document["available_models"], json({"m0", "default", "m1"}));
    EXPECT_EQ(session.document["available_efforts"], c.efforts);
    // The /model command that waited for the list leaves the queue with it.
    EXPECT_EQ(queue_ids(session), std::vector<std::string>{"q2"});
  }

  struct Bad {
    json reply;
    std::string failure;
  };
  // One faulty entry or effort level refuses the whole list. Here the levels are checked although
  // the session's current model is the very one that carries them.
  const std::vector<Bad> bad = {
      {json::object(), "Claude Code did not return its available models."},
      {json("models"), "Claude Code did not return its available models."},
      {json{{"models", {{{"value", 1}}}}}, "Claude Code returned a model without an identifier."},
      {json{{"models", {{{"value", "m1"}, {"supportedEffortLevels", {"low", nullptr}}}}}},
       "Claude Code returned invalid effort choices."},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.reply.dump());
    Session session = session_with("/model m1");
    session.pending_operations.emplace(5, pending::ListModels{std::nullopt, "q1"});
    const json before = session.document;
    auto handled = handle_agent_reply(session, 5, b.reply);
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error().message(), b.failure);
    // Unlike an error sent by the agent, a malformed list leaves the waiting command in the queue
    // along with the old models and efforts.
    EXPECT_EQ(session.document, before);
  }
}

// An error from the agent is an outcome to show, so handling it succeeds: the command leaves the
// queue and the reason goes to the thread. The queued text is "/effort high" for all four
// operations, which shows that the entry is removed by its id and not by its text.
TEST(HandleClaudeReply, AFailedChangeLeavesTheQueueAndShowsItsReason) {
  struct Case {
    std::string name;
    PendingOperation operation;
  };
  const std::vector<Case> cases = {
      {"model", pending::SetModel{"q1"}},
      {"effort", pending::SetEffort{"q1"}},
      {"rename", pending::Rename{"q1"}},
      {"model list", pending::ListModels{std::nullopt, "q1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = session_with("/effort high");
    session.pending_operations.emplace(5, c.operation);
    auto handled = handle_agent_reply(session, 5, Error("Unknown model.", ErrorKind::Other).caused_by("cause"));
    ASSERT_TRUE(handled.ok()) << handled.error().display();
    EXPECT_EQ(queue_ids(session), std::vector<std::string>{"q2"});
    // The message is shown without its cause. The permission failure below differs: its text ends
    // with the cause, after a colon.
    EXPECT_EQ(main_thread(session)["error"], "Unknown model.");
    EXPECT_EQ(main_thread(session)["effort"], nullptr);
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
  }

  // Unconfirmed permissions end the session: nobody knows what the agent may
  // now do.
  Session session = session_with("/approval auto");
  session.pending_operations.emplace(5, pending::SetApprovalMode{"q1"});
  auto handled = handle_agent_reply(
      session, 5, Error("Claude Code did not confirm the requested sandbox settings.").caused_by("detail"));
  ASSERT_TRUE(handled.ok());
  EXPECT_EQ(queue_ids(session), std::vector<std::string>{"q2"});
  // The mode that was asked for is not shown, since it was not confirmed.
  EXPECT_EQ(session.document["approval_mode"], nullptr);
  EXPECT_EQ(main_thread(session)["error"],
            "The agent process failed. Could not confirm Claude Code permissions. Claude Code did not confirm the "
            "requested sandbox settings.: detail");
  EXPECT_TRUE(is_ended(session.agent_state));
}

// The unsupported kinds are taken out of the pending operations but leave the queue whole, so "q1"
// is still there for the three operations that name it.
TEST(HandleClaudeReply, OtherKindsAreRefusedAndUnknownIdsDropped) {
  for (PendingOperation operation :
       std::vector<PendingOperation>{pending::Interrupt{"main", ""}, pending::Prompt{{"q1"}}, pending::Compact{"q1"},
                                     pending::SetFast{"q1"}, pending::HistoryPage{"main", {}, {}}}) {
    // The variant's index tells the kinds apart in a failure report.
    SCOPED_TRACE(operation.index());
    Session session = session_with("/compact");
    session.pending_operations.emplace(5, operation);
    auto handled = handle_agent_reply(session, 5, json::object());
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error().message(), "This Claude Code operation is not implemented yet.");
    EXPECT_TRUE(session.pending_operations.empty());
    EXPECT_EQ(queue_ids(session), (std::vector<std::string>{"q1", "q2"}));
  }

  Session session = session_with("/effort high");
  session.pending_operations.emplace(5, pending::SetEffort{"q1"});
  const json before = session.document;
  // No operation waits under 6, so the reply is dropped without an error and the one under 5 keeps
  // waiting for its own.
  EXPECT_TRUE(handle_agent_reply(session, 6, json::object()).ok());
  EXPECT_EQ(session.document, before);
  EXPECT_EQ(session.pending_operations.size(), 1u);
}

}  // namespace
}  // namespace tidewharf::claude_replies_test
