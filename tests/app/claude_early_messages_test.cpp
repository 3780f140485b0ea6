// Messages Claude Code writes while its session is still being set up keep
// their order in the document, whichever of them arrived before the session
// existed.

#include <gtest/gtest.h>

#include "claude_over_the_wire.hpp"

namespace tidewharf::claude_early_messages_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The prompt is written right after the handshake, before the session
// exists; the answer while the server configures the sandbox, after it does.
TEST_F(ClaudeOverTheWire, AMessageWrittenDuringTheSetUpFollowsTheOnesBeforeIt) {
  json prompt = {{"type", "user"},
                 {"uuid", "u-early"},
                 {"parentUuid", nullptr},
                 {"message", {{"role", "user"}, {"content", "What is in here?"}}}};
  json answer = {{"type", "assistant"},
                 {"uuid", "a-late"},
                 {"parentUuid", "u-early"},
                 {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Nothing yet."}}}}}}};
  json opening = claude_opening(json::array());
  json scenario = json::array({opening[0], claude_says(prompt), opening[1], claude_says(answer)});
  for (std::size_t step = 2; step < opening.size(); ++step) scenario.push_back(opening[step]);
  scenario.push_back({{"serve", json::object()}});
  open(scenario);
  ASSERT_TRUE(follow([&](const json& d) { return d["threads"][session.conversation]["messages"].size() >= 2; }))
      << server->log();
  json ids = json::array();
  for (const json& message : session.main_thread()["messages"]) ids.push_back(message["id"]);
  EXPECT_EQ(ids, json({"u-early", "a-late"}));
}

}  // namespace
}  // namespace tidewharf::claude_early_messages_test
