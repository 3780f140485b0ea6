// The small reads of document values, message keys and Claude Code content
// blocks that the session core, the translators and the transcript loader
// share.

#include <gtest/gtest.h>

#include "agent/claude_content_blocks.hpp"
#include "json_patch/apply_patch.hpp"
#include "records/message.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/json_collectors.hpp"
#include "session/message_key_filters.hpp"
#include "session/setting_commands.hpp"
#include "session/thread.hpp"

namespace tidewharf::document_reads_test {
namespace {

using json = nlohmann::json;

// Starts from a tool message whose flags are all false and lays the given flags over it, so each
// case names only what differs.
json tool(json flags) {
  json message = {{"id", "t"}, {"type", "tool"}, {"needs_approval", false}, {"running", false},
                  {"completed", false}, {"rejected", false}, {"cancelled", false}, {"failed", false}};
  // Empty braces, as in `tool({})`, default-construct a JSON null, and `update` throws on a value
  // that is not an object. Without this check the first case would throw before reaching a
  // predicate.
  if (flags.is_object()) message.update(flags);
  return message;
}

// The two predicates part on cancelled and rejected tools, which are no longer open but still
// count as unfinished. Completed or failed turns both off, and a message that is not a tool, or
// not even an object, is neither.
TEST(DocumentReads, UnfinishedAndOpenTools) {
  struct Case {
    json message;
    bool unfinished;
    bool open;
  };
  const Case cases[] = {
      {tool({}), true, true},
      {tool({{"running", true}}), true, true},
      {tool({{"cancelled", true}}), true, false},
      {tool({{"rejected", true}}), true, false},
      {tool({{"completed", true}}), false, false},
      {tool({{"failed", true}}), false, false},
      {tool({{"completed", "true"}}), true, true},  // only the boolean counts
      {json{{"type", "text"}, {"text", "hi"}}, false, false},
      {json::array(), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unfinished_tool(c.message), c.unfinished) << c.message;
    EXPECT_EQ(is_open_tool(c.message), c.open) << c.message;
  }
}

TEST(DocumentReads, PredicatesReadOnlyExactTypes) {
  EXPECT_EQ(read_message_id(json{{"id", "m1"}}), "m1");
  // A value of the wrong type reads as absent instead of being converted or throwing, and so does
  // an id asked of a bare string.
  EXPECT_EQ(read_message_id(json{{"id", 1}}), std::nullopt);
  EXPECT_EQ(read_message_id(json("m1")), std::nullopt);
  EXPECT_TRUE(is_text_message(json{{"type", "text"}}));
  EXPECT_FALSE(is_text_message(json{{"type", "Text"}}));
  EXPECT_TRUE(is_tool_result(json{{"type", "tool_result"}}));
  EXPECT_TRUE(is_running(json{{"running", true}}));
  EXPECT_FALSE(is_running(json{{"running", 1}}));
  for (const char* name : {"model", "effort", "approval"}) EXPECT_TRUE(is_setting_command(json{{"name", name}}));
  // The name is compared whole, so a difference in case or a trailing blank is enough to miss.
  for (const char* name : {"fast", "Model", "model "}) EXPECT_FALSE(is_setting_command(json{{"name", name}}));
  EXPECT_EQ(as_text(json("x")), "x");
  EXPECT_EQ(as_text(json(nullptr)), std::nullopt);
  EXPECT_TRUE(message_with_id("m", json{{"id", "m"}}));
  EXPECT_FALSE(message_with_id("m", json{{"id", "m2"}}));

  // The `n` members tell the two results apart: the pointer must lead to the earlier one in array
  // order, past the text block before it.
  json blocks = json::parse(R"([{"type":"text"},{"type":"tool_result","n":1},{"type":"tool_result","n":2}])");
  ASSERT_NE(first_tool_result(blocks), nullptr);
  EXPECT_EQ((*first_tool_result(blocks))["n"], 1);
  EXPECT_EQ(first_tool_result(json::array()), nullptr);
}

TEST(DocumentReads, MarkdownImageMessages) {
  const json with_image = {{"id", "m1"}, {"text", "see ![plot](plot.png)"}};
  // The pair holds the message id and its whole text, not just the image part.
  EXPECT_EQ(markdown_image_message(with_image), std::pair(std::string("m1"), with_image["text"].get<std::string>()));
  EXPECT_EQ(markdown_image_message(json{{"id", 5}, {"text", "![x](y)"}}), std::nullopt);
  // A text that ends in "!" has no next character to look at, and in the case below a blank parts
  // the two characters, so neither text holds "![".
  EXPECT_EQ(markdown_image_message(json{{"id", "m"}, {"text", "!"}}), std::nullopt);
  EXPECT_EQ(markdown_image_message(json{{"id", "m"}, {"text", "! ["}}), std::nullopt);

  // A null in the first argument matches any message here. Otherwise the ids decide alone: the
  // object with just an id matches although it has no text.
  EXPECT_TRUE(same_message_as(json(nullptr), with_image).has_value());
  EXPECT_TRUE(same_message_as(json{{"id", "m1"}}, with_image).has_value());
  EXPECT_FALSE(same_message_as(json{{"id", "m2"}}, with_image).has_value());
}

TEST(DocumentReads, PermissionKeyFilters) {
  // Both threads have a message "m1", so only the full key of thread and message finds the right
  // turn.
  const std::map<MessageKey, std::string> turns = {{{"t1", "m1"}, "turn-a"}, {{"t2", "m1"}, "turn-b"}};
  const MessageKey key{"t1", "m1"};
  // An absent filter places no limit, while the filters that are given must all hold.
  EXPECT_TRUE(turn_entry_matches(key, std::nullopt, std::nullopt, turns));
  EXPECT_TRUE(turn_entry_matches(key, "t1", "turn-a", turns));
  EXPECT_FALSE(turn_entry_matches(key, "t2", std::nullopt, turns));
  EXPECT_FALSE(turn_entry_matches(key, std::nullopt, "turn-b", turns));
  // This key has no entry in `turns`, so a turn filter cannot match it even though its thread is
  // "t1".
  EXPECT_FALSE(turn_entry_matches(MessageKey{"t1", "m9"}, std::nullopt, "turn-a", turns));

  EXPECT_TRUE(message_key_matches(key, std::nullopt, std::nullopt));
  EXPECT_TRUE(message_key_matches(key, "t1", "m1"));
  EXPECT_FALSE(message_key_matches(key, "t1", "m2"));
  EXPECT_FALSE(message_key_matches(key, "t2", std::nullopt));
}

TEST(DocumentReads, RemoveLeadingMessagesKeepsTheRest) {
  // The slash in the thread id must be escaped in the JSON pointer; left as it is, it would split
  // into two path steps and the patch would miss the thread.
  json document = {{"threads", {{"a/b", {{"messages", {1, 2, 3, 4, 5}}}}}}};
  ASSERT_TRUE(apply_patch(document, remove_leading_messages(thread_pointer("a/b"), 3)).ok());
  EXPECT_EQ(document["threads"]["a/b"]["messages"], json({4, 5}));
  // Removing nothing gives an empty patch, with no operation that could fail on a thread that does
  // not exist.
  EXPECT_TRUE(remove_leading_messages("/threads/x", 0).empty());
}

TEST(DocumentReads, IsOtherPath) {
  EXPECT_FALSE(is_other_path("/src/main.cpp", json("/src/main.cpp")));
  EXPECT_TRUE(is_other_path("/src/main.cpp", json("/src/other.cpp")));
  EXPECT_TRUE(is_other_path("/src/main.cpp", json(1)));
  // The byte FF is not valid UTF-8, and EF BF BD encodes the replacement character often put in
  // its place. The two must still count as different paths.
  EXPECT_TRUE(is_other_path(std::string("/bad\xFF"), json("/bad\xEF\xBF\xBD")));
}

// One bad element fails the whole list, and the error names the agent whose data was being read.
TEST(JsonCollectors, StopAtTheFirstBadElement) {
  auto texts = collect_error_texts(json::parse(R"(["a", 1, "b"])").get_ref<const json::array_t&>());
  ASSERT_FALSE(texts.ok());
  EXPECT_EQ(texts.error().message(), "Claude Code returned an invalid error message.");

  auto queries = collect_search_queries(json::parse(R"(["q", null])").get_ref<const json::array_t&>());
  ASSERT_FALSE(queries.ok());
  EXPECT_EQ(queries.error().message(), "Codex returned an invalid search query.");

  auto good = collect_error_texts(json::parse(R"(["a", "b"])").get_ref<const json::array_t&>());
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, (std::vector<std::string>{"a", "b"}));

  // Counts the calls to show that collecting stops early: 1 is read, 2 fails, and 3 is never
  // reached.
  int reads = 0;
  auto stopped = collect_each(json::parse("[1, 2, 3]").get_ref<const json::array_t&>(),
                              [&reads](const json& element) -> Result<int> {
                                ++reads;
                                if (element == 2) return Error("Two is not allowed.");
                                return element.get<int>();
                              });
  EXPECT_FALSE(stopped.ok());
  EXPECT_EQ(reads, 2);
}

TEST(JsonCollectors, PartTextsSkipElementsWithoutText) {
  auto parts = json::parse(R"([{"text":"a"},{"type":"image"},{"text":3},{"text":"b"}])");
  // Unlike the collectors that return an error, this one passes over a missing text and the number
  // 3, and keeps the rest in order.
  EXPECT_EQ(collect_part_texts(parts.get_ref<const json::array_t&>()), (std::vector<std::string>{"a", "b"}));
  // An element for which the reader returns nothing leaves no gap in the result: only the image
  // part has a `type`, so four parts give a single 1.
  auto kept = collect_present(parts.get_ref<const json::array_t&>(), [](const json& element) -> std::optional<int> {
    if (element.contains("type")) return 1;
    return std::nullopt;
  });
  EXPECT_EQ(kept, std::vector<int>{1});
}

}  // namespace
}  // namespace tidewharf::document_reads_test
