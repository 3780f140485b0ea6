/*
 * Checks the JSON document that a new session starts from and the functions that address or
 * summarise it. create_session_document builds the document together with the session's in-memory
 * state, and the tests compare the first as dumped text and the second field by field. Later tests
 * edit the document, directly or through apply_patch, and check what session_summary and
 * thread_cwd read back.
 */
#include "session/session_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "json_patch/apply_patch.hpp"
#include "session/session.hpp"
#include "session/thread.hpp"

namespace tidewharf::session_document_test {
namespace {

// The whole initial document, keys in the order the server writes them.
std::string expected_document_text(std::string_view agent) {
  // The keys are alphabetical at both levels and the comparison is on the dumped text, so a key
  // added to the document has to be added here at its sorted place.
  std::string text =
      R"({"agent":"AGENT","approval_mode":"manual","available_commands":[],"available_efforts":[],)"
      R"("available_models":[],"can_continue":false,"can_relaunch":false,"can_set_title":false,)"
      R"("fast_available":false,"is_loading":true,"is_loading_threads":true,"is_terminating":false,)"
      R"("main_thread_id":"abc","never_saved":false,"queue":[],"threads":{"abc":{"can_stop":false,"context_limit":null,)"
      R"("context_tokens":null,"cwd":null,"effort":null,"error":null,"fast":null,"is_active":false,)"
      R"("is_loading":false,"is_stopping":false,"is_thinking":false,"messages":[],"model":null,)"
      R"("name":null,"parent_thread_id":null}},"title":null,"unread":false})";
  // The search is case-sensitive, so it passes over the key "agent" and finds the placeholder
  // value.
  text.replace(text.find("AGENT"), 5, agent);
  return text;
}

TEST(SessionDocument, InitialDocumentAndDialectStateOfEveryAgent) {
  const std::pair<Agent, AgentDialect> dialects[] = {
      {Agent::ClaudeCode, AgentDialect::ClaudeCode}, {Agent::Codex, AgentDialect::Codex},
      {Agent::Copilot, AgentDialect::Copilot},       {Agent::OpenCode, AgentDialect::Acp},
      {Agent::Gemini, AgentDialect::Acp},            {Agent::Antigravity, AgentDialect::Acp},
  };
  for (const auto& [agent, dialect] : dialects) {
    auto session = create_session_document(agent, "abc");
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session->document.dump(), expected_document_text(agent_name(agent))) << agent_name(agent);
    EXPECT_EQ(session_dialect(*session), dialect) << agent_name(agent);
    // The state is the dialect's own, whatever order the alternatives take.
    EXPECT_EQ(std::holds_alternative<protocol::ClaudeCode>(session->protocol), dialect == AgentDialect::ClaudeCode);
    EXPECT_EQ(std::holds_alternative<protocol::Codex>(session->protocol), dialect == AgentDialect::Codex);
    EXPECT_EQ(std::holds_alternative<protocol::Copilot>(session->protocol), dialect == AgentDialect::Copilot);
    EXPECT_EQ(std::holds_alternative<protocol::Acp>(session->protocol), dialect == AgentDialect::Acp);
    EXPECT_EQ(session->conversation_id, "abc");
    EXPECT_EQ(session->agent, agent);
    ASSERT_TRUE(std::holds_alternative<agent_state::Starting>(session->agent_state));
    EXPECT_FALSE(std::get<agent_state::Starting>(session->agent_state).start_waiter.has_value());
    EXPECT_FALSE(session->last_turn_incomplete);
    EXPECT_EQ(session->process, nullptr);
    EXPECT_TRUE(session->subscribers.empty() && session->pending_operations.empty());
  }
}

TEST(SessionDocument, EmptyConversationIdIsRefused) {
  auto session = create_session_document(Agent::Codex, "");
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error().message(), "The conversation ID must be nonempty.");
}

// The id holds both characters that JSON Pointer escapes. The session id keeps them raw, the
// pointer writes / as ~1 and ~ as ~0, and apply_patch has to undo that to reach the key a/b~c.
TEST(SessionDocument, MainThreadWithAnEscapedIdIsReachableByItsPointer) {
  auto session = create_session_document(Agent::Codex, "a/b~c");
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session_id(*session), "codex/a/b~c");
  EXPECT_EQ(thread_pointer("a/b~c"), "/threads/a~1b~0c");
  std::vector<PatchOperation> set_cwd = {replace_op(thread_pointer("a/b~c") + "/cwd", "/work")};
  ASSERT_TRUE(apply_patch(session->document, set_cwd).ok());
  EXPECT_EQ(session->document["threads"]["a/b~c"]["cwd"], "/work");
}

// With the slash replaced first, ~/ would become ~~1 and then ~0~01, which names another key. An
// id that already looks like an escape, ~1, becomes ~01 and so decodes back to itself.
TEST(SessionDocument, ThreadPointerEscapesTildeBeforeSlash) {
  EXPECT_EQ(thread_pointer("~/"), "/threads/~0~1");
  EXPECT_EQ(thread_pointer("~1"), "/threads/~01");
  EXPECT_EQ(thread_pointer(""), "/threads/");
}

TEST(SessionDocument, BuildThreadWithParentAndName) {
  auto thread = build_thread("main", "helper");
  EXPECT_EQ(thread["parent_thread_id"], "main");
  EXPECT_EQ(thread["name"], "helper");
  // The same fifteen keys as the main thread has in the initial document.
  EXPECT_EQ(thread.size(), 15u);
}

TEST(SessionDocument, SummaryReadsTitleAndMainThreadCwd) {
  auto session = create_session_document(Agent::Copilot, "c1");
  ASSERT_TRUE(session.ok());
  auto summary = session_summary(*session);
  EXPECT_EQ(summary.session_id, "c1");
  EXPECT_EQ(summary.title, std::nullopt);
  // A null cwd is given as an empty string, while a null title stays absent.
  EXPECT_EQ(summary.cwd, "");
  EXPECT_EQ(summary.updated_at, std::nullopt);
  EXPECT_TRUE(summary.can_delete);

  session->document["title"] = "Fix the build";
  session->document["threads"]["c1"]["cwd"] = "/home/me";
  summary = session_summary(*session);
  EXPECT_EQ(summary.title, "Fix the build");
  EXPECT_EQ(summary.cwd, "/home/me");

  // A cwd of the wrong type reads as an empty one instead of making the summary fail.
  session->document["threads"]["c1"]["cwd"] = 7;
  EXPECT_EQ(session_summary(*session).cwd, "");

  // can_delete follows the agent: false for the three that speak Acp, true for the three with a
  // dialect of their own.
  for (Agent agent : {Agent::OpenCode, Agent::Gemini, Agent::Antigravity}) {
    EXPECT_FALSE(session_summary(*create_session_document(agent, "x")).can_delete);
  }
  for (Agent agent : {Agent::ClaudeCode, Agent::Codex, Agent::Copilot}) {
    EXPECT_TRUE(session_summary(*create_session_document(agent, "x")).can_delete);
  }
}

TEST(SessionDocument, ThreadCwdOnlyForNonEmptyStrings) {
  auto session = create_session_document(Agent::ClaudeCode, "m");
  ASSERT_TRUE(session.ok());
  session->document["threads"]["empty"] = build_thread(std::string("m"), std::nullopt);
  session->document["threads"]["empty"]["cwd"] = "";
  session->document["threads"]["set"] = build_thread(std::string("m"), std::nullopt);
  session->document["threads"]["set"]["cwd"] = "/src";
  // This thread has none of the other keys, so thread_cwd may not rely on them.
  session->document["threads"]["number"] = json{{"cwd", 3}};
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"m", std::nullopt}, {"empty", std::nullopt}, {"number", std::nullopt},
      {"missing", std::nullopt}, {"set", "/src"},
  };
  // The path comes back unchanged in each case, even for a thread the document does not have.
  for (const auto& [thread, cwd] : cases) {
    auto result = thread_cwd(*session, thread, "a.txt");
    EXPECT_EQ(result.path, "a.txt");
    EXPECT_EQ(result.cwd, cwd) << thread;
  }
}

}  // namespace
}  // namespace tidewharf::session_document_test
