/*
 * Feeds JSON parameters and session ID strings to three parsing functions and checks either the
 * parsed values or the exact error text. Each test walks a table whose rows hold an input and the
 * expected failure, with a null failure meaning the input must be accepted. The two parameter
 * tests then parse one more input to check the resulting fields, since their tables only establish
 * that accepted rows succeed. The session ID table carries its expected values in the rows
 * themselves.
 */
#include "app/browser_params.hpp"

#include <gtest/gtest.h>

#include "agent/session_id.hpp"

namespace tidewharf::browser_params_test {
namespace {

using nlohmann::json;

// Shared by both parameter tables. The failure is compared as a whole string, so any change in an
// error's wording or punctuation breaks its row.
struct ReadCase {
  const char* params;  // JSON text
  const char* failure;  // nullptr when the reading succeeds
};

TEST(BrowserParams, CreateSessionParamsReportTheFirstProblemInNameOrder) {
  // When both fields are bad, agent_id is reported before cwd: an agent_id of [] with a cwd of
  // false yields the sequence error, not the boolean one. An agent may be a string or a map with
  // one key whose value is null. Unknown keys are ignored, and an empty cwd is accepted at this
  // stage.
  const ReadCase cases[] = {
      {R"({"agent_id":"codex","cwd":"/w"})", nullptr},
      {R"({"agent_id":{"codex":null},"cwd":""})", nullptr},
      {R"({"agent_id":"codex","cwd":"/w","extra":[1]})", nullptr},
      {R"({"agent_id":"Codex","cwd":"/w"})",
       "unknown variant `Codex`, expected one of `claude-code`, `codex`, `copilot`, `opencode`, `gemini`, "
       "`antigravity`"},
      {R"({"agent_id":"codex"})", "missing field `cwd`"},
      {R"({"cwd":"/w"})", "missing field `agent_id`"},
      {R"({})", "missing field `agent_id`"},
      {R"({"agent_id":{"codex":true},"cwd":"/w"})", "invalid type: boolean `true`, expected unit variant"},
      {R"({"agent_id":{},"cwd":"/w"})", "invalid value: map, expected map with a single key"},
      {R"({"agent_id":{"codex":null,"gemini":null},"cwd":"/w"})",
       "invalid value: map, expected map with a single key"},
      {R"({"agent_id":{"nobody":null},"cwd":"/w"})",
       "unknown variant `nobody`, expected one of `claude-code`, `codex`, `copilot`, `opencode`, `gemini`, "
       "`antigravity`"},
      {R"({"agent_id":5,"cwd":"/w"})", "invalid type: integer `5`, expected string or map"},
      {R"({"agent_id":null,"cwd":"/w"})", "invalid type: null, expected string or map"},
      {R"({"agent_id":"codex","cwd":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"agent_id":[],"cwd":false})", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected struct CreateSessionParams"},
  };
  for (const ReadCase& c : cases) {
    auto read = deserialize_create_session_params(json::parse(c.params));
    if (c.failure == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(read.ok()) << c.params << ": " << read.error().display();
    } else {
      // Must be an ASSERT: it leaves the test before error() is called on a result that holds
      // none.
      ASSERT_FALSE(read.ok()) << c.params;
      EXPECT_EQ(read.error().display(), c.failure) << c.params;
    }
  }
  // Uses the map form, to show that it yields the same enum value as a plain string would.
  auto read = deserialize_create_session_params(json::parse(R"({"agent_id":{"codex":null},"cwd":"/w"})"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->agent_id, Agent::Codex);
  EXPECT_EQ(read->cwd, "/w");
}

TEST(BrowserParams, QueueMessageParamsAndImageForms) {
  // A wrong type outranks a missing field: {"text":5} also lacks session_id, yet the integer is
  // reported. Likewise [[7]] fails on its element before its length of 1 is noticed. A null text
  // counts as absent, whereas images may be left out but not null.
  const ReadCase cases[] = {
      {R"({"session_id":"codex/a","text":"hi"})", nullptr},
      {R"({"session_id":"codex/a","text":null})", nullptr},
      {R"({"session_id":"codex/a","images":[["a.png","data:image/png;base64,AA"]]})", nullptr},
      {R"({"session_id":"codex/a","images":[{"name":"a","src":"s","size":3}]})", nullptr},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"x"})", "missing field `session_id`"},
      {R"({"session_id":"codex/a","images":null})", "invalid type: null, expected a sequence"},
      {R"({"session_id":"codex/a","images":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"session_id":"codex/a","images":[["a"]]})", "invalid length 1, expected struct Image with 2 elements"},
      {R"({"session_id":"codex/a","images":[[7]]})", "invalid type: integer `7`, expected a string"},
      {R"({"session_id":"codex/a","images":["a.png"]})", "invalid type: string \"a.png\", expected struct Image"},
      {R"({"session_id":"codex/a","images":[{"src":"s"}]})", "missing field `name`"},
      {R"({"session_id":"codex/a","images":[{"name":1,"src":2}]})", "invalid type: integer `1`, expected a string"},
      {R"({"images":[{}],"session_id":7})", "missing field `name`"},
      {"null", "invalid type: null, expected struct QueueMessageParams"},
  };
  for (const ReadCase& c : cases) {
    auto read = deserialize_queue_message_params(json::parse(c.params));
    if (c.failure == nullptr) {
      EXPECT_TRUE(read.ok()) << c.params << ": " << read.error().display();
    } else {
      ASSERT_FALSE(read.ok()) << c.params;
      EXPECT_EQ(read.error().display(), c.failure) << c.params;
    }
  }
  auto read = deserialize_queue_message_params(
      json::parse(R"({"session_id":"codex/a","images":[["a.png","data:x"]]})"));
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->text.has_value());
  // Stops the test here if the count is wrong, since the lines below index the first element.
  ASSERT_EQ(read->images.size(), 1u);
  EXPECT_EQ(read->images[0].name, "a.png");
  EXPECT_EQ(read->images[0].src, "data:x");
}

TEST(SessionId, ParsesAgentAndConversationInTheRightOrder) {
  struct Case {
    std::string_view text;
    const char* failure;
    // This and the conversation are compared only when failure is null, so failing rows leave both
    // as {}.
    Agent agent;
    std::string_view conversation;
  };
  // The split is at the first slash, so codex/abc/def keeps abc/def as its conversation. An empty
  // conversation is reported before an unsupported agent, as gemini/ shows against copilot/abc.
  // Claude Code text that is no UUID, such as 3f2a, passes unchanged, and a Codex conversation
  // keeps its upper case.
  const Case cases[] = {
      {"codex/abc/def", nullptr, Agent::Codex, "abc/def"},
      {"claude-code/3f2a", nullptr, Agent::ClaudeCode, "3f2a"},
      // A Claude Code conversation is a UUID: every spelling names one.
      {"claude-code/{7C9E6679-7425-40DE-944B-E07FC1F90AE7}", nullptr, Agent::ClaudeCode,
       "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"claude-code/7c9e6679742540de944be07fc1f90ae7", nullptr, Agent::ClaudeCode,
       "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"codex/7C9E6679-7425-40DE-944B-E07FC1F90AE7", nullptr, Agent::Codex, "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
      {"codex/", "The conversation ID must be nonempty.", {}, {}},
      {"gemini/", "The conversation ID must be nonempty.", {}, {}},
      {"codex", "The session ID must contain an agent ID and a conversation ID.", {}, {}},
      {"Codex/abc", "Only Codex and Claude Code are supported.", {}, {}},
      {"/abc", "Only Codex and Claude Code are supported.", {}, {}},
      {"copilot/abc", "Only Codex and Claude Code are supported.", {}, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_session_id(c.text);
    if (c.failure) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().display(), c.failure);
    } else {
      ASSERT_TRUE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed->agent, c.agent);
      EXPECT_EQ(parsed->conversation_id, c.conversation);
    }
  }
}

}  // namespace
}  // namespace tidewharf::browser_params_test
