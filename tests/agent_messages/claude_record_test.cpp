/*
 * Feeds hand-built Claude Code records to convert_conversation_item and compares the messages that
 * come out, without opening a session. Small builders make the records and their content blocks,
 * and convert runs one record that must succeed; the table of malformed records calls the
 * converter directly because it needs the error. A record may give several messages, one or none,
 * and much of what is checked is which ID each message gets. The last test leaves records aside
 * and checks how tool names of four dialects map to common names.
 */
#include <gtest/gtest.h>

#include "agent_messages/claude_record.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "runtime/limits.hpp"
#include "support/json_array_of.hpp"

namespace tidewharf::claude_record_test {
namespace {

using nlohmann::json;

// A 1x1 PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// The content is passed on as it is, so a plain string can be given where blocks are due. A null
// uuid is written as null and not left out.
json assistant(json content, json uuid = "r1") {
  return {{"type", "assistant"}, {"uuid", std::move(uuid)}, {"message", {{"content", std::move(content)}}}};
}
json user(json content, json uuid = "u1") {
  return {{"type", "user"}, {"uuid", std::move(uuid)}, {"message", {{"content", std::move(content)}}}};
}
// A braced list of blocks is the content array, however many it holds.
json assistant(std::initializer_list<json> blocks, json uuid = "r1") {
  // A braced argument selects this overload. It hands a finished json array to the overload above,
  // which is why the call does not come back here.
  return assistant(testing_support::json_array_of(blocks), std::move(uuid));
}
json user(std::initializer_list<json> blocks, json uuid = "u1") {
  return user(testing_support::json_array_of(blocks), std::move(uuid));
}
json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
// The default ID "toolu_1" is the one the tests below expect as the message's ID, since a tool
// call is known by its own ID and not by the record's.
json tool_use(const std::string& name, json input, const std::string& id = "toolu_1") {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", std::move(input)}};
}
json png_block() { return {{"type", "image"}, {"source", {{"type", "base64"}, {"data", kPng}}}}; }

// An empty list can also mean a record with nothing to show. The expectation tells the two apart:
// a refused record is reported as a failure here, and the test goes on with no messages.
std::vector<json> convert(const json& record) {
  auto converted = convert_conversation_item(Agent::ClaudeCode, record);
  EXPECT_TRUE(converted.ok()) << (converted ? "" : converted.error().message());
  return converted ? std::move(*converted) : std::vector<json>{};
}

// Each message must have a string as its ID; the conversion to std::string throws on anything
// else.
std::vector<std::string> ids(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message["id"]);
  return out;
}

TEST(ClaudeRecord, AssistantBlocksTakeTheirPositionsInTheirIds) {
  auto messages = convert(assistant({{{"type", "thinking"}, {"thinking", "hm"}}, text_block("one"),
                                     tool_use("Grep", {{"pattern", "x"}}), text_block("two")}));
  // Positions count every block, also the thinking at 0 that gives no message. So "one" at 1
  // becomes r1/1 and "two" at 3 becomes r1/3, while the tool call at 2 uses its own ID and leaves
  // r1/2 unused.
  ASSERT_EQ(ids(messages), (std::vector<std::string>{"r1/1", "toolu_1", "r1/3"}));
  EXPECT_EQ(messages[0], json({{"id", "r1/1"}, {"role", "assistant"}, {"type", "text"}, {"text", "one"}, {"images", json::array()}}));
  EXPECT_EQ(messages[1]["name"], "search");
  // The detail is the tool's input as JSON text, indented by two spaces.
  EXPECT_EQ(messages[1]["detail"], "{\n  \"pattern\": \"x\"\n}");
  // The record holds the call alone, without a result, so no state is set yet.
  for (const char* flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
    EXPECT_EQ(messages[1][flag], false) << flag;
  }
  // The first block keeps the record's own id.
  EXPECT_EQ(ids(convert(assistant({text_block("first")}))), std::vector<std::string>{"r1"});
}

TEST(ClaudeRecord, UserTextsAndImagesJoinOneMessage) {
  auto messages = convert(user({text_block("look"), png_block(), text_block("here")}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["role"], "user");
  // A blank line joins the two texts, and the image between them leaves no mark in the text.
  EXPECT_EQ(messages[0]["text"], "look\n\nhere");
  // png_block names no media type, so the image/png in this source is not copied from the block.
  EXPECT_EQ(messages[0]["images"], json::array({{{"name", "Image"}, {"src", std::string("data:image/png;base64,") + kPng}}}));

  messages = convert(user({png_block()}));
  ASSERT_EQ(messages.size(), 1u);
  // Without any text block the text is null, not an empty string.
  EXPECT_TRUE(messages[0]["text"].is_null());

  // Only tool results, an empty string, a meta record: nothing to show.
  EXPECT_TRUE(convert(user({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "x"}}})).empty());
  EXPECT_TRUE(convert(user("")).empty());
  json meta = user("hidden");
  meta["isMeta"] = true;
  EXPECT_TRUE(convert(meta).empty());
  EXPECT_TRUE(convert({{"type", "summary"}, {"summary", "s"}}).empty());
}

// A picture that no browser can show (one saved from an older prompt) is
// passed over: the message goes on without it.
TEST(ClaudeRecord, APictureThatIsNoneOfTheFourKindsIsPassedOver) {
  const auto picture = [](const char* data) {
    return json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/bmp"}, {"data", data}}}};
  };
  // The media type is the same for the three; only the data varies, and the last one is not even
  // Base64.
  for (const char* data : {"/9g=", "Qk06AAAAAAAAADYAAAAo", "not base64"}) {
    SCOPED_TRACE(data);
    auto messages = convert(user({text_block("look"), picture(data), png_block()}));
    ASSERT_EQ(messages.size(), 1u);
    // The skipped picture stands between the text and a good picture, and both of these survive
    // it.
    EXPECT_EQ(messages[0]["text"], "look");
    EXPECT_EQ(messages[0]["images"], json::array({{{"name", "Image"}, {"src", std::string("data:image/png;base64,") + kPng}}}));
    // When the skipped picture was all there was, no empty message is left in its place.
    EXPECT_TRUE(convert(user({picture(data)})).empty());
  }
}

TEST(ClaudeRecord, AnAssistantImageIsATextMessageOfItsOwn) {
  auto messages = convert(assistant({text_block("see"), png_block(),
                                     {{"type", "image"}, {"source", {{"type", "url"}, {"url", "https://x/y.png"}}}}}));
  // Three blocks give two messages: the text keeps r1, the Base64 image at position 1 gets r1/1,
  // and the image given by URL gives none. In a user record the text and image would have shared
  // one message.
  ASSERT_EQ(ids(messages), (std::vector<std::string>{"r1", "r1/1"}));
  EXPECT_TRUE(messages[1]["text"].is_null());
  EXPECT_EQ(messages[1]["images"].size(), 1u);
}

TEST(ClaudeRecord, FileToolsShowTheirChanges) {
  auto edit = convert(assistant({tool_use("Edit", {{"file_path", "/w/a.txt"}, {"old_string", "a\nb\n"}, {"new_string", "a\nc\n"}})}));
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0]["name"], "patch");
  EXPECT_EQ(edit[0]["file_path"], "/w/a.txt");
  EXPECT_TRUE(edit[0]["detail"].is_string());
  // An edit knows only the replaced piece and not the whole file, so the change is marked as a
  // fragment and has no before or after text. The line numbers in "@@ -1,2 +1,2 @@" count from the
  // start of the piece: "a" is kept and "b" becomes "c".
  EXPECT_EQ(edit[0]["changes"], json::array({{{"path", "/w/a.txt"}, {"new_path", nullptr},
                                               {"patch", "--- original\n+++ modified\n@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
                                               {"before_text", nullptr}, {"after_text", nullptr},
                                               {"created", false}, {"deleted", false}, {"fragment", true}}}));

  // The limit is inclusive. A text of exactly that many bytes is shown as a change with no detail;
  // one byte more drops the change, and the detail then holds a string instead.
  const std::string largest(limit_bytes("file_text_bytes"), 'x');
  auto write = convert(assistant({tool_use("Write", {{"file_path", "/w/b"}, {"content", largest}})}));
  EXPECT_EQ(write[0]["changes"][0]["after_text"], largest);
  EXPECT_TRUE(write[0]["detail"].is_null());
  auto too_large = convert(assistant({tool_use("Write", {{"file_path", "/w/b"}, {"content", largest + "x"}})}));
  EXPECT_EQ(too_large[0]["changes"], json::array());
  EXPECT_TRUE(too_large[0]["detail"].is_string());

  auto notebook = convert(assistant({tool_use("NotebookEdit", {{"notebook_path", "/w/n.ipynb"}})}));
  EXPECT_EQ(notebook[0]["file_path"], "/w/n.ipynb");
  auto bash = convert(assistant({tool_use("Bash", {{"command", "ls -l"}})}));
  EXPECT_EQ(bash[0]["command"], "ls -l");
  EXPECT_TRUE(bash[0]["detail"].is_null());
  auto other = convert(assistant({tool_use("TodoWrite", json::object())}));
  // A tool without a common name is kept under "other" with its own name, and its empty input
  // still gives the detail "{}".
  EXPECT_EQ(other[0]["name"], json({{"other", "TodoWrite"}}));
  EXPECT_EQ(other[0]["detail"], "{}");
  // Tool calls take their own ids, so a record without any id converts.
  EXPECT_EQ(ids(convert(assistant({tool_use("Read", {{"file_path", "/w/a"}})}, nullptr))),
            std::vector<std::string>{"toolu_1"});
}

TEST(ClaudeRecord, CompactionRecords) {
  json boundary{{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"},
                {"compact_metadata", {{"preservedSegment", {{"anchorUuid", "anchor"}}}, {"duration_ms", 1500}}}};
  auto messages = convert(boundary);
  ASSERT_EQ(messages.size(), 1u);
  // The anchor's ID is preferred to the record's own "c1".
  EXPECT_EQ(messages[0]["id"], "anchor");
  EXPECT_EQ(messages[0]["name"], "compact");
  EXPECT_EQ(messages[0]["completed"], true);
  EXPECT_EQ(messages[0]["duration_ms"], 1500);
  // The same metadata in its other spelling, with values that cannot be used. An empty anchor
  // falls back to the record's uuid, and a negative duration becomes null instead of failing the
  // record.
  boundary["compact_metadata"] = {{"preserved_messages", {{"anchor_uuid", ""}}}, {"duration_ms", -1}};
  messages = convert(boundary);
  EXPECT_EQ(messages[0]["id"], "c1");
  EXPECT_TRUE(messages[0]["duration_ms"].is_null());
  // The transcript names the metadata's members in camel case.
  boundary["compact_metadata"] = {{"durationMs", 34}};
  EXPECT_EQ(convert(boundary)[0]["duration_ms"], 34);

  messages = convert({{"type", "system"}, {"subtype", "status"}, {"status", "compacting"}, {"uuid", "c2"}});
  EXPECT_EQ(messages[0]["id"], "c2");
  // A status record announces a compaction that has begun, so its card is running; the boundary
  // record above gives one that is already completed.
  EXPECT_EQ(messages[0]["running"], true);
  EXPECT_EQ(messages[0]["completed"], false);
  EXPECT_TRUE(convert({{"type", "system"}, {"subtype", "init"}}).empty());
}

TEST(ClaudeRecord, MalformedRecordsGiveTheirSentenceAndNoMessage) {
  // Where an ID is required, null and the empty string are refused alike. Each sentence names the
  // first thing that is wrong, and a missing text, path or input is never replaced by a default.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"type", "user"}, {"uuid", "u"}}, "Claude Code returned a conversation record without content."},
      {user("hi", nullptr), "Claude Code returned a user message without its ID."},
      {user("hi", ""), "Claude Code returned a user message without its ID."},
      {assistant("text"), "Claude Code returned invalid conversation content."},
      {assistant({{{"text", "x"}}}), "Claude Code returned a content block without its type."},
      {assistant({{{"type", "text"}, {"text", 3}}}), "Claude Code returned invalid conversation text."},
      {assistant({text_block("x")}, nullptr), "Claude Code returned assistant text without its ID."},
      {assistant({png_block()}, nullptr), "Claude Code returned an assistant image without its ID."},
      {user({text_block("x")}, nullptr), "Claude Code returned a user message without its ID."},
      {user({tool_use("Bash", {{"command", "ls"}})}), "Claude Code returned a tool call in a user message."},
      {assistant({{{"type", "tool_use"}, {"name", "Bash"}, {"input", json::object()}}}),
       "Claude Code returned a tool call without its ID."},
      {assistant({{{"type", "tool_use"}, {"id", "t"}, {"name", ""}, {"input", json::object()}}}),
       "Claude Code returned a tool call without its name."},
      {assistant({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", "ls"}}}),
       "Claude Code returned a tool call without valid input."},
      {assistant({tool_use("Read", {{"file_path", ""}})}), "Claude Code returned a file tool without its path."},
      {assistant({tool_use("Bash", json::object())}), "Claude Code returned a command without its text."},
      {assistant({tool_use("Edit", {{"file_path", "f"}, {"new_string", "b"}})}),
       "Claude Code returned an edit without its original text."},
      {assistant({tool_use("Edit", {{"file_path", "f"}, {"old_string", "a"}})}),
       "Claude Code returned an edit without its replacement text."},
      {assistant({tool_use("Write", {{"file_path", "f"}})}), "Claude Code returned a file write without its text."},
      {assistant({{{"type", "image"}, {"source", json::object()}}}), "Claude Code returned an image without its source type."},
      {assistant({{{"type", "image"}, {"source", {{"type", "base64"}}}}}), "Claude Code returned an image without Base64 data."},
      {assistant({{{"type", "image"}, {"source", {{"type", "url"}}}}}), "Claude Code returned an image without its URL."},
      {{{"type", "system"}, {"subtype", "compact_boundary"}}, "Claude Code reported compaction without its event UUID."},
      // The message built from the first block is not returned either.
      {assistant({text_block("fine"), {{"type", "text"}}}), "Claude Code returned invalid conversation text."},
  };
  for (const auto& [record, sentence] : cases) {
    // Called directly because convert would count the expected refusal as a failure of the test.
    auto converted = convert_conversation_item(Agent::ClaudeCode, record);
    ASSERT_FALSE(converted.ok()) << record.dump();
    EXPECT_EQ(converted.error().message(), sentence) << record.dump();
  }
}

TEST(ToolNames, EachDialectsTable) {
  // As JSON a common name is a bare string and any other name is an object with the member
  // "other", so a tool that merely has an unusual name cannot be mistaken for a known one.
  auto name = [](const ToolName& tool) { return json(tool); };
  EXPECT_EQ(name(claude_tool_name("WebFetch")), "fetch");
  EXPECT_EQ(name(claude_tool_name("web_search")), "search");
  EXPECT_EQ(name(claude_tool_name("bash")), json({{"other", "bash"}}));  // names compare exactly
  // A webSearch item is a fetch when its action opens a page, and a search when it has no action.
  EXPECT_EQ(name(codex_tool_name({{"type", "webSearch"}, {"action", {{"type", "openPage"}}}})), "fetch");
  EXPECT_EQ(name(codex_tool_name({{"type", "webSearch"}})), "search");
  // "tool" takes precedence over "name". With neither of them, as in the next line, the item's
  // type serves as the name.
  EXPECT_EQ(name(codex_tool_name({{"type", "mcpToolCall"}, {"tool", "t"}, {"name", "n"}})), json({{"other", "t"}}));
  EXPECT_EQ(name(codex_tool_name({{"type", "dynamicToolCall"}})), json({{"other", "dynamicToolCall"}}));
  EXPECT_EQ(name(copilot_tool_name("powershell")), "command");
  EXPECT_EQ(name(copilot_tool_name("")), json({{"other", ""}}));
  EXPECT_EQ(name(acp_tool_name({{"kind", "move"}})), "move");
  // A kind without a common name falls back to the title, and without a title to an empty name, as
  // the last line shows.
  EXPECT_EQ(name(acp_tool_name({{"kind", "think"}, {"title", "Ponder"}})), json({{"other", "Ponder"}}));
  EXPECT_EQ(name(acp_tool_name(json::object())), json({{"other", ""}}));
}

}  // namespace
}  // namespace tidewharf::claude_record_test
