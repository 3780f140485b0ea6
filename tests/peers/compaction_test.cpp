// The real Claude Code compacting its conversation behind the real server,
// asked to with /compact and on its own when the context is full: a browser
// sees one compact card that holds the summary, and the same card when the
// saved conversation is opened again.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"

namespace tidewharf::compaction_test {
namespace {

using namespace testing_support;

struct Compaction {
  std::string name;
  std::string before;  // the prompt answered before the compaction
  std::string then;    // the prompt that leads to it
  std::string after;   // the answer that follows it, if any
};

void PrintTo(const Compaction& compaction, std::ostream* out) { *out << compaction.name; }

class RealClaudeCompaction : public testing::TestWithParam<Compaction> {};

std::vector<json> compact_cards(const json& messages) {
  std::vector<json> cards;
  for (const json& message : messages) {
    if (message.value("type", "") == "tool" && message.value("name", json()) == "compact") cards.push_back(message);
  }
  return cards;
}

// The texts that repeat the summary as a message of their own.
std::vector<json> summary_texts(const json& messages) {
  std::vector<json> texts;
  for (const json& message : messages) {
    const json text = message.value("text", json());
    if (text.is_string() && text.get<std::string>().find("Fake summary of:") != std::string::npos) texts.push_back(message);
  }
  return texts;
}

TEST_P(RealClaudeCompaction, ShowsOneCardHoldingTheSummaryLiveAndOnceSaved) {
  const Compaction& c = GetParam();
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  const fs::path work = world.fresh_directory("compaction");
  Browser browser(world.port);
  OpenSession live(browser, "claude-code", work);
  ASSERT_TRUE(live.document.is_object()) << world.server->log();
  live.prompt(c.before);
  ASSERT_TRUE(live.shows("Fake answer: " + c.before)) << frames(live.seen);
  ASSERT_TRUE(live.turn_ended()) << frames(live.seen);

  live.prompt(c.then);
  ASSERT_TRUE(patch_until(browser, live.document, live.seen, [&](json& document) {
    return !compact_cards(live.thread()["messages"]).empty() && document["queue"].empty() &&
           live.thread()["is_active"] == false &&
           (c.after.empty() || live.messages().find(c.after) != std::string::npos);
  })) << frames(live.seen);
  const json messages = live.thread()["messages"];
  const std::vector<json> cards = compact_cards(messages);
  ASSERT_EQ(cards.size(), 1u) << messages.dump(1);
  const json& card = cards.front();
  EXPECT_EQ(card["completed"], true) << card.dump();
  EXPECT_EQ(card["running"], false) << card.dump();
  EXPECT_EQ(card["failed"], false) << card.dump();
  ASSERT_TRUE(card["output"].is_string()) << card.dump();
  const std::string output = card["output"];
  EXPECT_TRUE(output.starts_with("This session is being continued from a previous conversation")) << output;
  EXPECT_NE(output.find("Fake summary of: " + c.before), std::string::npos) << output;
  EXPECT_EQ(summary_texts(messages), std::vector<json>{}) << messages.dump(1);
  EXPECT_EQ(live.thread()["error"], json()) << frames(live.seen);

  // The server ends, and Claude Code with it; the next one loads the saved
  // conversation.
  world.server->terminate_politely();
  world.server->wait();
  ASSERT_TRUE(world.start_server());
  Browser second(world.port);
  OpenSession reopened(second, live.session_id);
  ASSERT_TRUE(reopened.document.is_object());
  ASSERT_TRUE(reopened.loaded()) << frames(reopened.seen);
  const json saved = reopened.thread()["messages"];
  EXPECT_EQ(compact_cards(saved), cards) << saved.dump(1);
  EXPECT_EQ(summary_texts(saved), std::vector<json>{}) << saved.dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, RealClaudeCompaction,
    testing::Values(Compaction{"CompactCommand", "hello before compaction", "/compact", ""},
                    // An answer that fills the context makes Claude Code
                    // compact it before it sends the next prompt.
                    Compaction{"FullContext", "[[context: 990000]] hello before compaction", "after the compaction",
                               "Fake answer: after the compaction"}),
    [](const testing::TestParamInfo<Compaction>& info) { return info.param.name; });

}  // namespace
}  // namespace tidewharf::compaction_test
