// Texts larger than a connection's bound through the real server: a browser
// that reads gets every document and reply it asks for, however large; the
// browsers that do not read are still bounded, one by one and all together.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_browser.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::OpenedSession;
using testing_support::open_session;
using testing_support::result_of;
using testing_support::TestServer;
using testing_support::whole_document;
using testing_support::WsClient;

constexpr std::size_t kBound = 1024 * 1024;

ServerSettings bounded(std::size_t per_connection, std::size_t all_connections = kAllOutgoingByteLimit) {
  ServerSettings settings;
  settings.outgoing_limit = per_connection;
  settings.all_outgoing_limit = all_connections;
  return settings;
}

// A file of `size` bytes of text, named `name` in `directory`.
fs::path write_file(const fs::path& directory, const std::string& name, std::size_t size) {
  fs::create_directories(directory);
  std::ofstream(directory / name) << std::string(size, static_cast<char>('a' + name.size() % 26));
  return directory / name;
}

json read_file_request(const OpenedSession& session, const fs::path& path) {
  return {{"session_id", session.session_id}, {"thread_id", session.conversation}, {"path", path.string()}};
}

// A server with the given bounds and a Codex session opened by one browser.
struct OpenedOnServer {
  explicit OpenedOnServer(ServerSettings settings) : server(std::move(settings)), browser(server.port()) {
    session = open_session(browser, "codex", work);
  }

  FakeAgents fakes;
  TestServer server;
  fs::path work = fakes.scratch.path / "work";
  Browser browser;
  OpenedSession session;
};

TEST(LargeTexts, ADocumentLargerThanTheBoundReachesASubscriberThatReads) {
  // The agent never starts: the prompts stay in the session's queue.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  TestServer server(bounded(kBound));
  const std::string session_id = "codex/3e1c2b4a-5d6f-4a7b-8c9d-0e1f2a3b4c5d";
  Browser creator(server.port());
  EXPECT_EQ(creator.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  whole_document(creator.next(), session_id);
  // Prompts that each fit in the bound (their patches reach the creator one
  // by one), and make a document larger than it together.
  std::vector<std::string> prompts;
  for (char letter : {'p', 'q', 'r'}) {
    prompts.emplace_back(kBound * 2 / 5, letter);
    json queued = creator.call_past_patches("session.queue_message", {{"session_id", session_id}, {"text", prompts.back()}});
    ASSERT_TRUE(queued.contains("result")) << queued.dump().substr(0, 300);
  }

  Browser reader(server.port());
  EXPECT_EQ(reader.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(reader.next(), session_id);
  const std::string text = document.dump();
  EXPECT_GT(text.size(), kBound);
  for (const std::string& prompt : prompts) EXPECT_NE(text.find(prompt), std::string::npos);
  // The connection goes on.
  EXPECT_TRUE(result_of(reader.call("get_cwd", json::object())).is_string());
}

TEST(LargeTexts, RepliesLargerThanTheBoundReachABrowserThatReads) {
  OpenedOnServer opened(bounded(kBound));
  const OpenedSession& session = opened.session;
  ASSERT_FALSE(session.session_id.empty());
  Browser& browser = opened.browser;
  // Each reply, Base64, is larger than the bound; all are asked for at once.
  std::vector<int> ids;
  for (const std::string name : {"one.txt", "two.txt", "three.txt"}) {
    ids.push_back(browser.send("session.read_file", read_file_request(session, write_file(opened.work, name, kBound))));
  }
  // The files are read side by side, so the replies come in any order.
  std::multiset<int> answered;
  while (answered.size() < ids.size()) {
    json message = browser.next();
    ASSERT_TRUE(message.is_object()) << "after " << answered.size() << " replies";
    if (!message.contains("id")) continue;  // the session's own patches
    answered.insert(message["id"].get<int>());
    EXPECT_GT(result_of(message).value("data_base64", "").size(), kBound);
  }
  EXPECT_EQ(answered, std::multiset<int>(ids.begin(), ids.end()));
}

TEST(LargeTexts, BrowsersThatDoNotReadAreBoundedTogether) {
  // No single browser passes its own bound here: only the bound of all of
  // them together can close one.
  constexpr std::size_t kAll = 8 * kBound;
  OpenedOnServer opened(bounded(256 * kBound, kAll));
  const OpenedSession& session = opened.session;
  ASSERT_FALSE(session.session_id.empty());
  Browser& creator = opened.browser;
  const fs::path file = write_file(opened.work, "large.txt", kBound);
  const std::string request =
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session.read_file"}, {"params", read_file_request(session, file)}}
          .dump();

  // Far more than what the kernels of both ends buffer for them.
  constexpr int kIdle = 4;
  constexpr int kRequests = 24;
  std::vector<std::unique_ptr<WsClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<WsClient>(opened.server.port()));
    // Files are read for subscribers only; the reply and the document are
    // the first two texts it is sent.
    idle.back()->send_text(
        json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "session.subscribe"}, {"params", {{"session_id", session.session_id}}}}
            .dump());
    // A small receive buffer, so that the kernel holds little for it.
    beast::get_lowest_layer(idle.back()->socket).socket().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    for (int r = 0; r < kRequests; ++r) {
      try {
        idle.back()->send_text(request);
      } catch (const boost::system::system_error&) {
        break;  // closed already
      }
    }
  }
  // The reading browser goes on meanwhile.
  EXPECT_TRUE(result_of(creator.call_past_patches("get_cwd", json::object())).is_string());

  // What was sent before a close may still be read; then the connection
  // ends. At least one of them ended before all its replies came.
  int ended = 0;
  for (auto& client : idle) {
    int replies = 0;
    boost::system::error_code error;
    while (!error && replies < kRequests + 2) {
      error = client->read().first;
      replies += !error;
    }
    EXPECT_NE(error, beast::error::timeout);
    ended += replies < kRequests + 2;
  }
  EXPECT_GE(ended, 1);
}

}  // namespace
}  // namespace tidewharf
