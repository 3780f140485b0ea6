// The order in which a browser learns of a session through the real server:
// the reply to a method comes after the patches the method published, also
// when their texts are long enough to be written on the blocking pool, and
// also when the browser subscribes again on the same connection meanwhile
// (the page does so when a tab is closed and opened again).

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::reply_order_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::ServerProcess;
using testing_support::whole_document;

// How every whole document begins; a patch begins otherwise.
constexpr std::string_view kWholeDocument =
    R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":[{"op":"replace","path":"","value":)";

TEST(ReplyOrder, AReplyFollowsItsLongPatchAcrossASubscribeAgainOnTheSameConnection) {
  // The agent never starts: the prompts stay in the session's queue.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::string session_id = "codex/0f6e2d1c-8b4a-4e3f-9a7b-5c6d7e8f9a0b";
  Browser browser(port);
  browser.client.accept_any_size();
  ASSERT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  ASSERT_TRUE(whole_document(browser.next(), session_id).is_object());

  // Each round queues a prompt whose patch is written on the pool, and
  // subscribes again at once, before that patch has gone out.
  const std::string filler(2 * program_limit("long_text_bytes"), 'f');
  constexpr int kRounds = 10;
  int replies_before_their_patch = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string marker = "prompt " + std::to_string(round) + ";";
    const int queued = browser.next_id++;
    browser.client.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(queued) +
                             R"(,"method":"session.queue_message","params":{"session_id":")" + session_id +
                             R"(","text":")" + marker + filler + R"("}})");
    const int subscribed = browser.send("session.subscribe", {{"session_id", session_id}});

    // Only the short texts are parsed: the long ones are the prompt's patch
    // and the whole document, and each is looked at for the prompt alone.
    bool prompt_seen = false;
    bool replied = false;
    bool subscribe_answered = false;
    bool document_after = false;
    std::string entry_id;
    while (!replied || !document_after) {
      auto [error, text] = browser.client.read();
      ASSERT_FALSE(error) << error.message();
      if (text.size() > filler.size()) {
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) {
          prompt_seen = true;
          // The entry's id comes before its text: its members are in order.
          const std::size_t id_at = text.rfind(R"("id":")", at);
          ASSERT_NE(id_at, std::string::npos);
          entry_id = text.substr(id_at + 6, text.find('"', id_at + 6) - (id_at + 6));
        }
        if (subscribe_answered && text.starts_with(kWholeDocument)) document_after = true;
        continue;
      }
      const json message = json::parse(text);
      if (message.value("id", json()) == queued) {
        EXPECT_EQ(message.value("result", json()), json({{"success", true}})) << text;
        replied = true;
        replies_before_their_patch += prompt_seen ? 0 : 1;
      } else if (message.value("id", json()) == subscribed) {
        EXPECT_EQ(message.value("result", json()), json({{"success", true}})) << text;
        subscribe_answered = true;
      }
    }
    // The prompt leaves the queue, so that each round's document holds one.
    ASSERT_FALSE(entry_id.empty());
    const json withdrawn =
        browser.call_past_patches("session.unqueue_message", {{"session_id", session_id}, {"queue_id", entry_id}});
    ASSERT_TRUE(withdrawn.contains("result")) << withdrawn.dump();
  }
  EXPECT_EQ(replies_before_their_patch, 0) << "of " << kRounds << " replies";
}

}  // namespace
}  // namespace tidewharf::reply_order_test
