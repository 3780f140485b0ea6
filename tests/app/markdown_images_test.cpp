// Markdown images through the real program: an answer that names a large
// picture again and again, over several turns, inlines it within one
// thread's limit, once, and the server answers other browsers while it
// reads and encodes the picture; a picture named before its file is written
// is inlined at a later turn's end.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agent_messages/message_images.hpp"
#include "claude_over_the_wire.hpp"
#include "runtime/base64.hpp"
#include "runtime/limits.hpp"
#include "support/received_patch.hpp"

namespace tidewharf::markdown_images_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Larger than every frame of this test but the patch that inlines the
// pictures: that one, tens of megabytes, is looked at as text, since
// parsing it in the tests' own unoptimised code would take seconds.
constexpr std::size_t kLargeFrame = 1 << 20;

json answer_naming(const std::string& uuid, const std::string& text) {
  return claude_says({{"type", "assistant"},
                      {"uuid", uuid},
                      {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}});
}

// Claude Code's opening, then for each (prompt, answer id, answer text) the
// prompt's echo, the answer and the turn's end; then it serves on.
json answering(const std::vector<std::tuple<std::string, std::string, std::string>>& turns) {
  json scenario = claude_opening(json::array({{{"value", "default"}}}));
  for (const auto& [prompt, uuid, text] : turns) {
    scenario.push_back({{"expect", {{"type", "user"}}}});
    scenario.push_back(claude_echoes(prompt));
    scenario.push_back(answer_naming(uuid, text));
    scenario.push_back(claude_ends_answer(false));
  }
  scenario.push_back({{"serve", json::object()}});
  return scenario;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The tab's frames until `done` holds of `document`: each small one is
// applied to it, each large one kept aside, unparsed, in `large`.
template <class Done>
void read_frames(Browser& tab, json& document, std::vector<std::string>& large, Done done) {
  while (!done()) {
    auto [error, text] = tab.client.read();
    ASSERT_FALSE(error) << error.message();
    if (text.size() >= kLargeFrame) {
      large.push_back(std::move(text));
      continue;
    }
    const json note = json::parse(text);
    ASSERT_EQ(note.value("method", ""), "session.patch") << text;
    apply_received(document, note["params"]["patch"]);
  }
}

TEST_F(ClaudeOverTheWire, APictureNamedAgainAndAgainIsInlinedOnceWithinTheThreadsLimit) {
  std::string named_often;
  for (int i = 0; i < 100; ++i) named_often += "![plot](big.png) ";
  const std::string named_twice = "![plot](big.png) ![dot](dot.png)";
  open(answering({{"Draw it", "a1", named_often}, {"Again", "a2", named_twice}, {"Once more", "a3", named_twice}}));
  ASSERT_FALSE(HasFatalFailure());
  // 9 MiB: two fit in a thread's limit, a third does not.
  const std::string big(9 << 20, 'p');
  const std::string dot = "\x89PNG\r\n\x1a\n";
  std::ofstream(work / "big.png", std::ios::binary) << big;
  std::ofstream(work / "dot.png", std::ios::binary) << dot;
  const std::string big_url = "data:image/png;base64," + encode_base64(big);
  const std::string dot_url = "data:image/png;base64," + encode_base64(dot);
  const auto text_of = [&](const json& document, const std::string& uuid) {
    return message_of(document, session.conversation, uuid).value("text", "");
  };

  // Another tab watches too, and asks the server something as soon as the
  // answer shows: the reply comes while the pictures are read and encoded,
  // before the patch that inlines them.
  Browser prober(server->port());
  prober.client.accept_any_size();
  ASSERT_EQ(result_of(prober.call("session.subscribe", {{"session_id", session.session_id}})), json({{"success", true}}));
  json seen = whole_document(prober.next(), session.session_id);
  std::vector<std::string> early;
  queue("Draw it");
  read_frames(prober, seen, early, [&] { return !text_of(seen, "a1").empty(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(text_of(seen, "a1"), named_often);
  const int asked = prober.send("get_cwd", json::object());
  for (;;) {
    auto [error, text] = prober.client.read();
    ASSERT_FALSE(error) << error.message();
    ASSERT_LT(text.size(), kLargeFrame) << "the pictures were inlined before the reply";
    const json note = json::parse(text);
    if (note.value("id", json()) == asked) break;
    apply_received(seen, note["params"]["patch"]);
  }
  ASSERT_TRUE(early.empty());

  // The watcher sees one patch that replaces the answer's text with two
  // pictures inlined and the other references left as links. (Kept aside
  // as text, it leaves the watcher's copy of the answer as the agent wrote
  // it, so that any later write to the answer shows.)
  std::vector<std::string> inlined;
  read_frames(*watcher, session.document, inlined,
              [&] { return !inlined.empty() && session.document["queue"].empty(); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(inlined.size(), 1u);
  const std::string& patch = inlined[0];
  const json& messages = main_thread()["messages"];
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[1]["id"], "a1");
  EXPECT_NE(patch.find(R"("op":"replace","path":")" + main_path + "/messages/1/text\""), std::string::npos);
  EXPECT_EQ(occurrences(patch, big_url), 2u);
  EXPECT_EQ(occurrences(patch, "](big.png)"), 98u);

  // Two more turns, each naming the picture again beside a small one: the
  // small one still fits, the large one stays a link, and the first answer
  // is written no more.
  for (const auto& [prompt, answer] : {std::pair{"Again", "a2"}, {"Once more", "a3"}}) {
    queue(prompt);
    const std::string uuid = answer;
    read_frames(*watcher, session.document, inlined, [&] {
      return session.document["queue"].empty() && text_of(session.document, uuid).find(dot_url) != std::string::npos;
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(text_of(session.document, uuid), "![plot](big.png) ![dot](" + dot_url + ")");
  }
  EXPECT_EQ(inlined.size(), 1u) << "the first answer was written again";
  EXPECT_EQ(text_of(session.document, "a1"), named_often);
  const std::size_t grown = 2 * (big_url.size() - std::string("big.png").size()) +
                            2 * (dot_url.size() - std::string("dot.png").size());
  EXPECT_LE(grown, program_limit("markdown_images_thread_bytes"));
}

TEST_F(ClaudeOverTheWire, APictureNamedBeforeItsFileExistsIsInlinedAtALaterTurnsEnd) {
  // The first answer names a picture that its turn has not written yet,
  // beside one that is there; the second names the one that is there.
  open(answering({{"Plot it", "a1", "![plot](later.png) ![dot](dot.png)"}, {"Go on", "a2", "![dot](dot.png)"}}));
  ASSERT_FALSE(HasFatalFailure());
  const std::string dot = "\x89PNG\r\n\x1a\ndot";
  const std::string plot = "\x89PNG\r\n\x1a\nplot";
  std::ofstream(work / "dot.png", std::ios::binary) << dot;
  const std::string dot_url = "data:image/png;base64," + encode_base64(dot);
  const std::string plot_url = "data:image/png;base64," + encode_base64(plot);
  const auto text_of = [&](const std::string& uuid) {
    return message_of(session.document, session.conversation, uuid).value("text", "");
  };

  // The first turn's end inlines the picture that is there and leaves the
  // other a link.
  queue("Plot it");
  ASSERT_TRUE(follow([&](const json& d) {
    return d["queue"].empty() && message_of(d, session.conversation, "a1").value("text", "").find(dot_url) != std::string::npos;
  }));
  EXPECT_EQ(text_of("a1"), "![plot](later.png) ![dot](" + dot_url + ")");

  // The picture is written; the next turn's end inlines it, in the first
  // answer, before it comes to the second answer.
  std::ofstream(work / "later.png", std::ios::binary) << plot;
  queue("Go on");
  ASSERT_TRUE(follow([&](const json& d) {
    return d["queue"].empty() && message_of(d, session.conversation, "a2").value("text", "").find(dot_url) != std::string::npos;
  }));
  EXPECT_EQ(text_of("a1"), "![plot](" + plot_url + ") ![dot](" + dot_url + ")");
  EXPECT_EQ(text_of("a2"), "![dot](" + dot_url + ")");
}

}  // namespace
}  // namespace tidewharf::markdown_images_test
