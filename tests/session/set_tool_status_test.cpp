/*
 * Checks that a tool message's status, kept in the document as six booleans, is set by replacing
 * all six at once. One test fixes the exact operations and their order, the other applies them to
 * a document and reads the flags back.
 */
#include "session/set_tool_status.hpp"

#include <gtest/gtest.h>

#include "json_patch/apply_patch.hpp"

namespace tidewharf::set_tool_status_test {
namespace {

TEST(ToolStatus, SixReplacesInFixedOrderWithTheSelectedFlagTrue) {
  auto operations = set_tool_status("a/b", 12, ToolStatus::Completed);
  ASSERT_EQ(operations.size(), 6u);
  EXPECT_EQ(json(operations).dump(),
            R"([{"op":"replace","path":"/threads/a~1b/messages/12/needs_approval","value":false},)"
            R"({"op":"replace","path":"/threads/a~1b/messages/12/running","value":false},)"
            R"({"op":"replace","path":"/threads/a~1b/messages/12/completed","value":true},)"
            R"({"op":"replace","path":"/threads/a~1b/messages/12/rejected","value":false},)"
            R"({"op":"replace","path":"/threads/a~1b/messages/12/cancelled","value":false},)"
            R"({"op":"replace","path":"/threads/a~1b/messages/12/failed","value":false}])");
}

TEST(ToolStatus, EveryStatusLeavesAtMostOneFlagTrue) {
  // The message starts with all six flags true, and the document is carried from one status to the
  // next. An operation that left out a flag would therefore leave a stale true behind.
  json document = json::parse(R"({"threads":{"t":{"messages":[{"needs_approval":true,"running":true,
      "completed":true,"rejected":true,"cancelled":true,"failed":true}]}}})");
  const std::pair<ToolStatus, const char*> cases[] = {
      {ToolStatus::None, nullptr},           {ToolStatus::NeedsApproval, "needs_approval"},
      {ToolStatus::Running, "running"},      {ToolStatus::Completed, "completed"},
      {ToolStatus::Rejected, "rejected"},    {ToolStatus::Cancelled, "cancelled"},
      {ToolStatus::Failed, "failed"},
  };
  for (const auto& [status, flag] : cases) {
    ASSERT_TRUE(apply_patch(document, set_tool_status("t", 0, status)).ok());
    const json& message = document["threads"]["t"]["messages"][0];
    for (auto name : kToolStatusFlags) {
      // None has no flag name, so the null test must come first: it keeps name from being compared
      // with a null pointer.
      EXPECT_EQ(message[std::string(name)], flag != nullptr && name == flag) << name;
    }
  }
}

}  // namespace
}  // namespace tidewharf::set_tool_status_test
