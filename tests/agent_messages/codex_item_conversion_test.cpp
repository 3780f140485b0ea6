// Codex items to thread messages: each kind's fields and status, and every
// malformed item's sentence.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/convert_conversation_item.hpp"

namespace tidewharf::codex_item_conversion_test {
namespace {

using nlohmann::json;

// One table row. The item goes into the converter, and expected lists just the members the case is
// about; what else the message contains is not compared.
struct ItemCase {
  const char* name;
  json item;
  json expected;  // members the one message must have; null when nothing is yielded
};

// Several rows differ from a neighbour in one detail, so that a rule shows by contrast. A
// completed command with exit code 2 counts as failed, while a declined one with the same code
// stays rejected and not failed. Exit code 4294967297 is 2^32 + 1: cut to 32 bits it would read as
// 1, so the row wants a null exit code and a command that is still completed. Null arguments give
// the text "null", absent ones a null detail.
TEST(CodexItemConversion, EachKindGivesItsMessage) {
  const std::vector<ItemCase> cases = {
      {"text, mention and data image",
       {{"id", "u1"},
        {"type", "userMessage"},
        {"content",
         {{{"type", "text"}, {"text", "Look"}},
          {{"type", "mention"}, {"name", "src/a.cpp"}},
          {{"type", "image"}, {"url", "data:image/png;base64,AAAA"}},
          {{"type", "image"}, {"url", "https://example.com/a.png"}},
          {{"type", "image"}, {"fileId", "f1"}}}}},
       {{"role", "user"}, {"text", "Look\n\nsrc/a.cpp"}, {"images", {{{"name", "Image"}, {"src", "data:image/png;base64,AAAA"}}}}}},
      {"local image only",
       {{"id", "u2"}, {"type", "userMessage"}, {"content", {{{"type", "localImage"}, {"path", "/tmp/shot.png"}}}}},
       {{"text", nullptr}, {"images", {{{"name", "shot.png"}, {"src", ""}}}}}},
      {"user message with nothing to show", {{"id", "u3"}, {"type", "userMessage"}, {"content", {{{"type", "image"}, {"fileId", "f"}}}}}, nullptr},
      {"hook prompt", {{"id", "h"}, {"type", "hookPrompt"}, {"fragments", {{{"text", "a"}}, {{"text", "b"}}}}},
       {{"role", "user"}, {"text", "a\n\nb"}}},
      {"reasoning", {{"id", "r"}, {"type", "reasoning"}, {"summary", json::array()}}, nullptr},
      {"plan", {{"id", "p"}, {"type", "plan"}, {"text", "1. read"}}, {{"role", "assistant"}, {"type", "text"}, {"text", "1. read"}}},
      {"command failed by its exit code",
       {{"id", "c"}, {"type", "commandExecution"}, {"status", "completed"}, {"exitCode", 2}, {"command", "make"},
        {"aggregatedOutput", "boom"}, {"durationMs", 12}},
       {{"name", "command"}, {"failed", true}, {"completed", false}, {"exit_code", 2}, {"command", "make"},
        {"output", "boom"}, {"duration_ms", 12}}},
      {"declined command keeps its refusal",
       {{"id", "c"}, {"type", "commandExecution"}, {"status", "declined"}, {"exitCode", 2}},
       {{"rejected", true}, {"failed", false}}},
      {"exit code beyond 32 bits", {{"id", "c"}, {"type", "commandExecution"}, {"status", "completed"}, {"exitCode", 4294967297LL}},
       {{"exit_code", nullptr}, {"completed", true}}},
      {"running command", {{"id", "c"}, {"type", "commandExecution"}, {"status", "inProgress"}},
       {{"running", true}, {"completed", false}}},
      {"mcp call with null arguments",
       {{"id", "m"}, {"type", "mcpToolCall"}, {"tool", "lookup"}, {"arguments", nullptr}, {"success", false}},
       {{"name", {{"other", "lookup"}}}, {"detail", "null"}, {"failed", true}}},
      {"mcp call without arguments", {{"id", "m"}, {"type", "mcpToolCall"}, {"tool", "lookup"}, {"status", "completed"}},
       {{"detail", nullptr}, {"completed", true}}},
      {"search with an empty query list",
       {{"id", "w"}, {"type", "webSearch"}, {"action", {{"type", "search"}, {"queries", json::array()}, {"query", "asio"}}}},
       {{"name", "search"}, {"detail", "asio"}}},
      {"search with queries",
       {{"id", "w"}, {"type", "webSearch"}, {"action", {{"type", "search"}, {"queries", {"a", "b"}}}}},
       {{"detail", "a\nb"}}},
      {"page opened is a fetch",
       {{"id", "w"}, {"type", "webSearch"}, {"action", {{"type", "openPage"}, {"url", "https://x.test"}}}},
       {{"name", "fetch"}, {"detail", "https://x.test"}}},
      {"find in page", {{"id", "w"}, {"type", "webSearch"}, {"action", {{"type", "findInPage"}, {"pattern", "p"}, {"url", "u"}}}},
       {{"detail", "p\nu"}}},
      {"image view", {{"id", "v"}, {"type", "imageView"}, {"path", "/a.png"}}, {{"name", "read"}, {"file_path", "/a.png"}}},
      {"compaction", {{"id", "k"}, {"type", "contextCompaction"}}, {{"name", "compact"}, {"completed", true}}},
      {"function output array", {{"id", "o"}, {"type", "functionCallOutput"}, {"output", {1}}}, {{"output", "[\n  1\n]"}}},
      {"collaboration call", {{"id", "x"}, {"type", "collabAgentToolCall"}, {"tool", "spawnAgent"}}, nullptr},
  };
  for (const ItemCase& c : cases) {
    // A failed ASSERT returns from the whole test body, so later rows do not run, while a failed
    // EXPECT lets the loop go on. The trace adds the row's name to either report.
    SCOPED_TRACE(c.name);
    auto converted = convert_conversation_item(Agent::Codex, c.item);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    // Yielding nothing is a success with an empty list, not an error: the ok check above has
    // already passed. The continue is needed because front() below must not be called on an empty
    // list.
    if (c.expected.is_null()) {
      EXPECT_TRUE(converted->empty());
      continue;
    }
    ASSERT_EQ(converted->size(), 1u);
    const json& message = converted->front();
    EXPECT_EQ(message["id"], c.item["id"]);
    // The message is a const json, whose operator[] must not be given a missing key. A null in
    // expected, as for exit_code or detail, therefore stands for a member that is present and
    // holds null, not for one left out.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(message[key], value) << key;
  }
}

// Where a row has more than one gap, its sentence fixes which check comes first: the plan without
// an ID has no text either, and the ID is reported. One bad piece refuses the whole user message,
// as the row with a fileId image followed by the relative path shots/a.png shows. An image with
// just a fileId is no defect; one with neither url nor fileId is.
TEST(CodexItemConversion, MalformedItemsNameTheirDefect) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"type", "plan"}}, "The agent's conversation item has no ID."},
      {{{"id", "a"}}, "The agent's conversation item has no type."},
      {{{"id", "a"}, {"type", "userMessage"}}, "The user message has no content array."},
      {{{"id", "a"}, {"type", "userMessage"}, {"content", {{{"text", "x"}}}}}, "Codex returned user-message content without its type."},
      {{{"id", "a"}, {"type", "userMessage"}, {"content", {{{"type", "text"}, {"text", 1}}}}}, "The user message contains invalid text."},
      {{{"id", "a"}, {"type", "userMessage"}, {"content", {{{"type", "image"}}}}}, "Codex returned an image reference without image data."},
      {{{"id", "a"}, {"type", "userMessage"}, {"content", {{{"type", "skill"}}}}}, "Codex returned a reference without a name."},
      {{{"id", "a"}, {"type", "userMessage"}, {"content", {{{"type", "localImage"}}}}}, "Codex returned an image without a path."},
      {{{"id", "a"},
        {"type", "userMessage"},
        {"content", {{{"type", "image"}, {"fileId", "f"}}, {{"type", "localImage"}, {"path", "shots/a.png"}}}}},
       "Codex returned a relative image path."},
      {{{"id", "a"}, {"type", "hookPrompt"}}, "Codex returned a hook prompt without its fragments."},
      {{{"id", "a"}, {"type", "hookPrompt"}, {"fragments", {{{"text", 3}}}}}, "Codex returned a hook prompt with invalid text."},
      {{{"id", "a"}, {"type", "agentMessage"}}, "The assistant message contains invalid text."},
      {{{"id", "a"}, {"type", "webSearch"}, {"action", {{"type", "search"}, {"queries", {"a", 2}}}}}, "Codex returned an invalid search query."},
      {{{"id", "a"}, {"type", "fileChange"}, {"changes", "x"}}, "Codex returned invalid file changes."},
      {{{"id", "a"}, {"type", "functionCallOutput"}}, "Codex returned a tool result without its output."},
      {{{"id", "a"}, {"type", "functionCallOutput"}, {"output", {{"a", 1}}}}, "Codex returned invalid tool result content."},
  };
  for (const auto& [item, sentence] : cases) {
    // These rows have no name, so the dumped item tells which one failed.
    SCOPED_TRACE(item.dump());
    auto converted = convert_conversation_item(Agent::Codex, item);
    ASSERT_FALSE(converted.ok());
    // The whole sentence is compared, so a change of wording in the converter has to be made here
    // too.
    EXPECT_EQ(converted.error().message(), sentence);
  }
}

}  // namespace
}  // namespace tidewharf::codex_item_conversion_test
