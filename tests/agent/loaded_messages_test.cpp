#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/loaded_messages.hpp"
#include "runtime/json_text.hpp"

namespace tidewharf::loaded_messages_test {
namespace {

using nlohmann::json;

json message(const std::string& id, std::size_t bytes) { return {{"id", id}, {"text", std::string(bytes, 'x')}}; }

std::vector<std::string> ids(LoadedMessages& kept) {
  std::vector<std::string> found;
  for (const json& held : kept.messages()) found.push_back(held["id"]);
  return found;
}

// The newest messages stay: as many as the count allows at once, and, once
// a record is in, as many as the bytes allow, the newest whatever it weighs.
TEST(LoadedMessages, KeepsTheNewestWithinTheCountAndTheBytes) {
  const std::size_t weight = json_text_weight(message("a", 100));
  LoadedMessages kept(3, 2 * weight);
  for (const char* id : {"a", "b", "c", "d"}) kept.push(message(id, 100));
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(kept.bytes(), 3 * weight);
  kept.trim();
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"c", "d"}));

  // A message that grows in place is weighed again.
  kept.messages().back()["text"] = std::string(1000, 'y');
  kept.reweigh(kept.messages().back());
  EXPECT_EQ(kept.bytes(), weight + json_text_weight(kept.messages().back()));
  kept.trim();
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"d"}));
  EXPECT_EQ(kept.bytes(), json_text_weight(kept.messages().back()));
  kept.push(message("e", 100));
  kept.trim();
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"e"}));
  EXPECT_EQ(kept.bytes(), weight);
}

}  // namespace
}  // namespace tidewharf::loaded_messages_test
