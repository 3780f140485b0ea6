/*
 * Checks how handle() answers agent messages that lead to no translation, and that they leave the
 * session as it was. A test opens a session, copies its document, passes in one raw message, then
 * compares the answer and the document with what was expected. The copy has to be taken between
 * open_session() and handle(), or the comparison would prove nothing.
 */
#include <gtest/gtest.h>

#include "agent_messages/translation_fixture.hpp"

namespace tidewharf::entry_roads_test {
namespace {

using nlohmann::json;
using namespace testing_support;

class EntryRoads : public TranslationTest {};

TEST_F(EntryRoads, AClosedSessionTranslatesNothing) {
  for (bool exited : {false, true}) {
    open_session();
    if (exited) {
      session->agent_state = agent_state::Exited{};
    } else {
      session->agent_state = agent_state::Closing{};
    }
    // Copied after the state is set, so a difference found below can come from handle() alone.
    const json before = session->document;
    AgentAnswer answer = handle({{"type", "assistant"}, {"uuid", "a"}, {"message", {{"content", "x"}}}});
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.value, json({{"code", -32000}, {"message", "The session is closed."}}));
    EXPECT_EQ(session->document, before);
  }
}

TEST_F(EntryRoads, RequestsAndNotificationsOfEachDialect) {
  struct Case {
    Agent agent;
    json message;
    // A dropped message gives a null result, not an error. A refusal carries an object with code
    // and message for Copilot, Gemini and Codex, but a plain string for Claude Code.
    AgentAnswer expected;
  };
  // This event names the conversation's own session, unlike the "other" case, yet its empty data
  // still leaves nothing to change in the document.
  const json ours{{"sessionId", kConversation}, {"event", {{"type", "assistant.turn_end"}, {"data", json::object()}}}};
  const std::vector<Case> cases = {
      // Copilot: only the conversation's own session events count.
      {Agent::Copilot, {{"method", "session.event"}, {"params", {{"sessionId", "other"}}}}, AgentAnswer::result(nullptr)},
      {Agent::Copilot, {{"id", 4}, {"method", "tool.call"}, {"params", json::object()}},
       AgentAnswer::error({{"code", -32601}, {"message", "Tidewharf does not support this agent request."}})},
      {Agent::Copilot, {{"method", "session.lifecycle"}, {"params", json::object()}}, AgentAnswer::result(nullptr)},
      {Agent::Copilot, {{"method", "session.event"}, {"params", ours}}, AgentAnswer::result(nullptr)},
      {Agent::Gemini, {{"id", 1}, {"method", "fs/read_text_file"}, {"params", json::object()}},
       AgentAnswer::error({{"code", -32601}, {"message", "This ACP request is not supported yet."}})},
      {Agent::Codex, {{"id", 2}, {"method", "item/tool/call"}, {"params", json::object()}},
       AgentAnswer::error({{"code", -32601}, {"message", "Tidewharf does not support this agent request."}})},
      // A child thread's notification for a thread the session does not hold is not translated.
      {Agent::Codex, {{"method", "turn/started"}, {"params", {{"threadId", "child"}}}}, AgentAnswer::result(nullptr)},
      // Claude Code control requests take the permission road.
      {Agent::ClaudeCode, {{"subtype", "hook_callback"}}, AgentAnswer::error("Tidewharf does not support this Claude Code request.")},
      {Agent::ClaudeCode, json::object(), AgentAnswer::result(nullptr)},
      {Agent::ClaudeCode, {{"type", "control_cancel_request"}, {"request", nullptr}}, AgentAnswer::result(nullptr)},
  };
  for (const auto& c : cases) {
    open_session(c.agent);
    const json before = session->document;
    AgentAnswer answer = handle(c.message);
    // The cases have no names, so a failure prints the message to show which one it was.
    EXPECT_EQ(answer.is_error, c.expected.is_error) << c.message.dump();
    EXPECT_EQ(answer.value, c.expected.value) << c.message.dump();
    EXPECT_EQ(session->document, before) << c.message.dump();
    // Refusing or dropping a message must not end the session; later messages still need it.
    EXPECT_FALSE(is_ended(session->agent_state));
  }
}

}  // namespace
}  // namespace tidewharf::entry_roads_test
