/*
 * Pins the JSON forms of images, roles, approval modes, tool names and queue entries, and the
 * reading of a slash command's value from the queue. Where the exact text matters, the tests
 * compare `dump()` output, whose object keys come out in alphabetical order. The last test writes
 * its entries straight into a session document and reads them back by id.
 */
#include <gtest/gtest.h>

#include "session/approval_mode.hpp"
#include "records/image.hpp"
#include "records/message_role.hpp"
#include "session/queue_entry.hpp"
#include "records/tool_name.hpp"
#include "session/session.hpp"

#include <optional>
#include <string>

namespace tidewharf::forms_test {
namespace {

using json = nlohmann::json;

TEST(Forms, ImageWritesNameThenSrc) {
  EXPECT_EQ(json(Image{"a.png", "data:image/png;base64,AA=="}).dump(),
            R"({"name":"a.png","src":"data:image/png;base64,AA=="})");
}

TEST(Forms, RolesApprovalModesAndToolNames) {
  EXPECT_EQ(json(Role::User), "user");
  EXPECT_EQ(json(Role::Assistant), "assistant");
  EXPECT_EQ(json(ApprovalMode::Manual), "manual");
  EXPECT_EQ(json(ApprovalMode::Auto), "auto");
  // A name outside the fixed kinds is wrapped in an object, so even an empty one cannot be
  // mistaken for a plain kind string.
  const std::pair<ToolName, json> names[] = {
      {ToolName::Kind::Read, "read"},       {ToolName::Kind::Patch, "patch"},
      {ToolName::Kind::Delete, "delete"},   {ToolName::Kind::Move, "move"},
      {ToolName::Kind::Search, "search"},   {ToolName::Kind::Command, "command"},
      {ToolName::Kind::Fetch, "fetch"},     {ToolName::Kind::Compact, "compact"},
      {ToolName::other("WebSearch"), {{"other", "WebSearch"}}},
      {ToolName::other(""), {{"other", ""}}},
  };
  for (const auto& [name, form] : names) EXPECT_EQ(json(name), form);
}

TEST(Forms, QueueEntryIsAnUnsentUserTextMessage) {
  EXPECT_EQ(serialize_message(make_queue_entry("q1", "hi", {Image{"x.png", "data:,"}})).dump(),
            R"({"id":"q1","images":[{"name":"x.png","src":"data:,"}],"role":"user","sent":false,)"
            R"("text":"hi","type":"text"})");
  // An empty text is written as null, but a single blank is kept as text.
  EXPECT_EQ(serialize_message(make_queue_entry("q2", "", {})).dump(),
            R"({"id":"q2","images":[],"role":"user","sent":false,"text":null,"type":"text"})");
  EXPECT_EQ(serialize_message(make_queue_entry("q3", " ", {}))["text"], " ");
}

// A slash command's value is what follows its word, whatever Unicode blank
// separates them.
TEST(Forms, QueueValueIsTheTextAfterTheCommandWord) {
  Session session;
  session.document = {{"queue", json::array()}};
  // Blanks around the value are dropped and those inside it stay, as in "My title". A command with
  // only blanks after it has no value, and neither does a null text.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {"/model  opus ", "opus"},
      {"\t/rename\u00a0My title ", "My title"},  // NBSP is a blank too
      {"/effort\nhigh", "high"},
      {"/compact", std::nullopt},
      {"/model   ", std::nullopt},
      {nullptr, std::nullopt},
  };
  int index = 0;
  for (const auto& [text, value] : cases) {
    // Entries pile up in one queue, so distinct ids make each lookup find its own.
    const std::string id = "q" + std::to_string(index++);
    json entry = serialize_message(make_queue_entry(id, std::nullopt, {}));
    // Set directly, so that the raw text, null included, reaches the queue.
    entry["text"] = text;
    session.document["queue"].push_back(entry);
    EXPECT_EQ(queue_value(session, id), value) << text;
  }
  EXPECT_EQ(queue_value(session, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tidewharf::forms_test
