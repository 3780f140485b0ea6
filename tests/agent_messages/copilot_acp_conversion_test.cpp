// Copilot events and ACP tool calls as thread messages.

#include <gtest/gtest.h>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/copilot_file_diffs.hpp"

namespace tidewharf::copilot_acp_conversion_test {
namespace {

using nlohmann::json;

// The members of each converted message that the case names.
json picked(const std::vector<json>& messages, const json& keys) {
  // Starts as an empty array rather than a default json, which is null: the case that expects no
  // messages compares with json::array(), and null would not equal it.
  json out = json::array();
  for (const json& message : messages) {
    // Each message adds an object even when the case names no keys, so a message that should not
    // be there still makes the result differ from an empty list.
    json one = json::object();
    for (const auto& key : keys) one[key.get<std::string>()] = message.value(key.get<std::string>(), json("<absent>"));
    out.push_back(one);
  }
  return out;
}

// One table holds both outcomes: the type of expected decides how the loop below checks a case. A
// string means the conversion must fail with that sentence, and a list means it must succeed with
// those members.
struct Case {
  const char* name;
  Agent agent;
  json item;
  json keys;
  json expected;  // picked members of each message, or the error sentence
};

// Serves both as the attachment data in the input and as the end of the expected data URL, so the
// check after the loop shows that the image data passes through unchanged.
const char* const kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

TEST(CopilotAndAcpConversion, Cases) {
  // The status members of a tool message. The last loop of the test wants every one of them to be
  // false on tools that have only been requested.
  const json flags = {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"};
  // The order matters: the checks after the loop take cases[0] and cases[2] by index. Add new
  // cases at the end, or those checks will read another item.
  const std::vector<Case> cases = {
      {"assistant text with two tool requests", Agent::Copilot,
       {{"type", "assistant.message"},
        {"id", "e1"},
        {"data",
         {{"content", "Looking"},
          {"toolRequests", {{{"toolCallId", "t1"}, {"name", "view"}, {"arguments", {{"path", "a.txt"}}}},
                            {{"toolCallId", "t2"}, {"toolName", "powershell"}, {"arguments", {{"command", "dir"}}}}}}}}},
       {"id", "type", "name", "file_path", "command", "running"},
       {{{"id", "e1"}, {"type", "text"}, {"name", "<absent>"}, {"file_path", "<absent>"}, {"command", "<absent>"}, {"running", "<absent>"}},
        {{"id", "t1"}, {"type", "tool"}, {"name", "read"}, {"file_path", "a.txt"}, {"command", nullptr}, {"running", false}},
        {{"id", "t2"}, {"type", "tool"}, {"name", "command"}, {"file_path", nullptr}, {"command", "dir"}, {"running", false}}}},
      {"empty assistant text yields only its tools", Agent::Copilot,
       {{"type", "assistant.message"}, {"data", {{"messageId", "m"}, {"content", ""}, {"toolRequests", {{{"toolCallId", "t1"}, {"toolName", "edit"}, {"arguments", {{"command", "str_replace"}}}}}}}}},
       {"id", "name", "command"},
       {{{"id", "t1"}, {"name", "patch"}, {"command", nullptr}}}},
      {"user message without content keeps its images", Agent::Copilot,
       {{"type", "user.message"},
        {"data",
         {{"messageId", "u1"},
          {"attachments", {{{"type", "blob"}, {"mimeType", "image/png"}, {"data", kPng}},
                           {{"type", "file"}, {"mimeType", "image/png"}, {"data", kPng}},
                           {{"type", "blob"}, {"mimeType", "text/plain"}, {"data", "eA=="}}}}}}},
       {"role", "text"},
       {{{"role", "user"}, {"text", ""}}}},
      {"a message without any id", Agent::Copilot, {{"type", "user.message"}, {"data", json::object()}}, {},
       "Copilot returned a message without its ID."},
      {"a tool without a name", Agent::Copilot, {{"type", "tool.execution_start"}, {"data", {{"toolCallId", "t"}}}}, {},
       "Copilot returned a tool without its name."},
      {"a started tool runs", Agent::Copilot,
       {{"type", "tool.execution_start"}, {"data", {{"toolCallId", "t"}, {"toolName", "mcp_thing"}}}},
       {"name", "running", "detail"},
       {{{"name", {{"other", "mcp_thing"}}}, {"running", true}, {"detail", "null"}}}},
      {"cancelled compaction", Agent::Copilot,
       {{"type", "session.compaction_complete"}, {"id", "e"}, {"data", {{"success", false}, {"outcome", "cancelled"}, {"summarizerProgress", {{"durationMs", 40}}}}}},
       {"id", "name", "cancelled", "failed", "duration_ms"},
       {{{"id", "e"}, {"name", "compact"}, {"cancelled", true}, {"failed", false}, {"duration_ms", 40}}}},
      {"failed compaction", Agent::Copilot,
       {{"type", "session.compaction_complete"}, {"data", {{"compactionAttemptId", "c1"}, {"success", false}, {"error", "too big"}}}},
       {"id", "failed", "error"},
       {{{"id", "c1"}, {"failed", true}, {"error", "too big"}}}},
      {"compaction start without attempt id", Agent::Copilot, {{"type", "session.compaction_start"}, {"data", json::object()}}, {},
       json::array()},
      {"ACP execute with object input", Agent::Gemini,
       {{"toolCallId", "c1"}, {"kind", "execute"}, {"status", "in_progress"}, {"rawInput", {{"command", "ls"}}}},
       {"name", "command", "detail", "running"},
       {{{"name", "command"}, {"command", "{\n  \"command\": \"ls\"\n}"}, {"detail", "{\n  \"command\": \"ls\"\n}"}, {"running", true}}}},
      {"ACP unknown kind carries its title", Agent::OpenCode,
       {{"toolCallId", "c1"}, {"kind", "think"}, {"title", "Plan"}},
       {"name", "detail", "needs_approval"},
       {{{"name", {{"other", "Plan"}}}, {"detail", "Plan"}, {"needs_approval", false}}}},
      {"ACP text and diff content", Agent::Antigravity,
       {{"toolCallId", "c1"},
        {"kind", "edit"},
        {"status", "completed"},
        {"locations", {{{"path", "/w/a"}}}},
        {"rawOutput", "ignored"},
        {"content", {{{"type", "content"}, {"content", {{"type", "text"}, {"text", "one"}}}},
                     {{"type", "diff"}, {"path", "/w/a"}, {"oldText", "x\n"}, {"newText", "y\n"}},
                     {{"type", "content"}, {"content", {{"type", "text"}, {"text", "two"}}}}}}},
       {"output", "file_path", "completed"},
       {{{"output", "one\ntwo"}, {"file_path", "/w/a"}, {"completed", true}}}},
      {"ACP cancelled status", Agent::Gemini, {{"toolCallId", "c1"}, {"status", "cancelled"}}, {},
       "ACP returned an unknown tool status."},
      {"ACP without id", Agent::Gemini, {{"toolCallId", ""}}, {}, "ACP returned a tool without its ID."},
      {"ACP content not a list", Agent::Gemini, {{"toolCallId", "c"}, {"content", "x"}}, {},
       "ACP returned invalid tool content."},
      {"ACP text without text", Agent::Gemini,
       {{"toolCallId", "c"}, {"content", {{{"type", "content"}, {"content", {{"type", "text"}}}}}}}, {},
       "ACP returned tool text without text."},
  };
  for (const auto& c : cases) {
    auto converted = convert_conversation_item(c.agent, c.item);
    // Tells the two kinds of case apart. A list of messages is never a json string, so the two
    // cannot be confused.
    if (c.expected.is_string()) {
      // An assertion and not an expectation, because the next line reads the error, which exists
      // only after a failure. It also ends the whole test, so the cases after a failing one do not
      // run.
      ASSERT_FALSE(converted.ok()) << c.name;
      EXPECT_EQ(converted.error().message(), c.expected.get<std::string>()) << c.name;
      continue;
    }
    ASSERT_TRUE(converted.ok()) << c.name << ": " << converted.error().display();
    // Compares whole lists, so the number and order of messages count as well as their members.
    // The first case needs the text e1 first, then the tools t1 and t2 in the order they were
    // requested.
    EXPECT_EQ(picked(*converted, c.keys), c.expected) << c.name;
  }
  // Converts the item with three attachments again, because the table checked only its role and
  // text. One image is expected: the PNG sent as a "blob". The entry of type "file" and the one
  // with a text/plain MIME type are both left out.
  auto user = convert_conversation_item(Agent::Copilot, cases[2].item);
  ASSERT_TRUE(user.ok());
  ASSERT_EQ((*user)[0]["images"].size(), 1u);
  EXPECT_EQ((*user)[0]["images"][0]["src"], std::string("data:image/png;base64,") + kPng);
  auto tools = convert_conversation_item(Agent::Copilot, cases[0].item);
  // Starts at 1 because message 0 of this item is the assistant text, which has no running member.
  // The two tools follow it.
  for (std::size_t i = 1; i < tools->size(); ++i) {
    for (const auto& flag : flags) EXPECT_EQ((*tools)[i][flag.get<std::string>()], false) << flag;
  }
}

// A piece counts only if it has file header lines and a hunk whose body matches the counts in its
// "@@" line. "@@ -1,3 +1,3 @@" announces three lines on each side, so a body with one removed and
// one added line gives no diff at all.
TEST(CopilotFileDiffs, OnlyPiecesWithParsingHunksCount) {
  struct Case {
    const char* name;
    std::string text;
    // One pair for each diff expected, without the "a/" and "b/" prefixes: "--- a/old" gives
    // "old". An empty list means the text holds no usable diff.
    std::vector<std::pair<std::string, std::string>> names;  // old, new
  };
  const std::vector<Case> cases = {
      {"one file", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n", {{"x", "x"}}},
      {"no header", "@@ -1 +1 @@\n-a\n+b\n", {}},
      {"hunk shorter than its counts", "--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n-a\n+b\n", {}},
      {"no hunk", "--- a/x\n+++ b/x\n", {}},
      {"renamed, with a newline marker", "--- a/old\n+++ b/new\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n", {{"old", "new"}}},
      {"two files and junk", "junk\ndiff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -0,0 +1 @@\n+n\ndiff --git x\nnothing", {{"p", "p"}}},
  };
  for (const auto& c : cases) {
    auto diffs = split_file_diffs(c.text);
    // Must stop the test on a mismatch, since the loop below uses the index of a diff to read
    // names, which could otherwise be too short.
    ASSERT_EQ(diffs.size(), c.names.size()) << c.name;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
      EXPECT_EQ(diffs[i].old_name, c.names[i].first) << c.name;
      EXPECT_EQ(diffs[i].new_name, c.names[i].second) << c.name;
      // The kept text begins at the old file's header line. In the last case the junk and the
      // "diff --git a/p b/p" line before it are therefore cut off.
      EXPECT_TRUE(diffs[i].diff.starts_with("--- ")) << c.name;
    }
  }
}

}  // namespace
}  // namespace tidewharf::copilot_acp_conversion_test
