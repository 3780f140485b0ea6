// Several sessions streaming at once: each fake agent answers its prompt
// with a long run of text deltas, as fast as it can write them, while the
// browsers read. Every browser must see every delta of every session it
// watches, whole and in order, however the writes to it were batched.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_browser.hpp"
#include "test_server.hpp"
#include "support/received_patch.hpp"

namespace tidewharf::streaming_sessions_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr std::size_t kSessions = 3;
constexpr std::size_t kDeltas = 1000;

// The text the fake streamed into the session's main thread: the one
// assistant message it opened. Empty while there is none.
std::string streamed_text(const json& document, const std::string& conversation) {
  const json& messages = document["threads"][conversation]["messages"];
  for (const json& message : messages) {
    if (message.value("id", "").starts_with("streamed-")) return message.value("text", "");
  }
  return "";
}

// The sequence numbers of the stamped deltas ("<sequence>@<time>;") in order.
std::vector<std::size_t> sequences(const std::string& text) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t mark = text.find('@', at);
    const std::size_t end = text.find(';', at);
    if (mark == std::string::npos || end == std::string::npos) break;
    found.push_back(std::stoull(text.substr(at, mark - at)));
    at = end + 1;
  }
  return found;
}

// A browser's own copy of each session it watches, built from its patches.
struct Tab {
  explicit Tab(std::uint16_t port) : browser(port) {}
  Browser browser;
  std::map<std::string, json> documents;  // by session id
};

std::string conversation_of(const std::string& session_id) {
  return session_id.substr(session_id.find('/') + 1);
}

// Reads until every watched session holds all its deltas; false when
// something other than a patch or a reply arrived, or the connection failed.
bool read_until_streamed(Tab& tab) {
  auto complete = [&] {
    for (const auto& [id, document] : tab.documents) {
      if (sequences(streamed_text(document, conversation_of(id))).size() < kDeltas) return false;
    }
    return true;
  };
  while (!complete()) {
    json message = tab.browser.next();
    if (message.contains("id")) continue;  // the reply to a prompt
    if (message.value("method", "") != "session.patch") {
      ADD_FAILURE() << message.dump();
      return false;
    }
    auto document = tab.documents.find(message["params"].value("session_id", ""));
    if (document == tab.documents.end()) continue;
    apply_received(document->second, message["params"]["patch"]);
    if (::testing::Test::HasFatalFailure()) return false;
  }
  return true;
}

TEST(StreamingSessions, EverySessionsDeltasReachEveryBrowserWholeAndInOrder) {
  FakeAgents fakes(json::array({{{"serve", {{"answer_prompts", {{"text_deltas", {{"count", kDeltas}}}}}}}}}));
  TestServer server;

  // One creator per session, and one browser that watches them all.
  std::vector<std::unique_ptr<Tab>> creators;
  std::vector<std::string> ids;
  for (std::size_t s = 0; s < kSessions; ++s) {
    auto creator = std::make_unique<Tab>(server.port());
    const fs::path work = fakes.scratch.path / ("work" + std::to_string(s));
    json reply = creator->browser.call("create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
    const std::string id = result_of(reply).value("session_id", "");
    ASSERT_TRUE(id.starts_with("claude-code/")) << reply.dump();
    creator->documents[id] = whole_document(creator->browser.next(), id);
    ids.push_back(id);
    creators.push_back(std::move(creator));
  }
  Tab watcher(server.port());
  for (const std::string& id : ids) {
    json reply = watcher.browser.call("session.subscribe", {{"session_id", id}});
    ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
    watcher.documents[id] = whole_document(watcher.browser.next(), id);
  }

  // All agents stream at once.
  for (std::size_t s = 0; s < kSessions; ++s) {
    creators[s]->browser.send("session.queue_message", {{"session_id", ids[s]}, {"text", "Stream"}});
  }

  std::vector<std::size_t> expected(kDeltas);
  for (std::size_t i = 0; i < kDeltas; ++i) expected[i] = i;
  std::vector<Tab*> tabs = {&watcher};
  for (auto& creator : creators) tabs.push_back(creator.get());
  for (Tab* tab : tabs) {
    ASSERT_TRUE(read_until_streamed(*tab));
    for (const auto& [id, document] : tab->documents) {
      EXPECT_EQ(sequences(streamed_text(document, conversation_of(id))), expected) << id;
    }
  }
}

}  // namespace
}  // namespace tidewharf::streaming_sessions_test
