// Texts larger than a connection's bound through the real server: a browser
// that reads gets every document and reply it asks for, however large; the
// browsers that do not read are still bounded, one by one and all together.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::large_texts_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::apply_received;
using testing_support::FakeAgents;
using testing_support::OpenedSession;
using testing_support::open_session;
using testing_support::result_of;
using testing_support::ScopedLimits;
using testing_support::ServerProcess;
using testing_support::TestServer;
using testing_support::whole_document;
using testing_support::WsClient;

constexpr std::size_t kBound = 1024 * 1024;
constexpr std::string_view kBoundLimit = "outgoing_bytes=1MiB";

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
  explicit OpenedOnServer(std::string_view bounds) : limits(bounds), browser(server.port()) {
    session = open_session(browser, "codex", work);
  }

  FakeAgents fakes;
  ScopedLimits limits;
  TestServer server;
  fs::path work = fakes.scratch.path / "work";
  Browser browser;
  OpenedSession session;
};

TEST(LargeTexts, ADocumentLargerThanTheBoundReachesASubscriberThatReads) {
  // The agent never starts, however long a loaded machine takes over the
  // test: the prompts stay in the session's queue.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  fakes.environment.set(kLimitsVariable, "agent_answer_timeout=30min");
  ScopedLimits limits(kBoundLimit);
  TestServer server;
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

TEST(LargeTexts, ABrowserOnASlowLinkLoadsEveryTabAndEachPatchOnce) {
  // Tabs whose documents pass the bound together several times over, opened
  // at once by a browser that takes two bounds' worth a second: it is served
  // at its pace, never closed, and each message reaches it once, in its tab's
  // document or in a patch after it.
  // The agents never start, however long a loaded machine takes over the
  // test: the prompts stay in the sessions' queues.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  ScopedLimits limits(std::string(kBoundLimit) + ",agent_answer_timeout=30min");
  TestServer server;
  constexpr int kTabs = 6;
  Browser creator(server.port());
  std::vector<std::string> session_ids;
  std::vector<std::string> prompts;
  for (int tab = 0; tab < kTabs; ++tab) {
    session_ids.push_back("codex/5b7e9c1d-2f4a-4c6b-8d0e-1a2b3c4d5e6" + std::to_string(tab));
    EXPECT_EQ(creator.call("session.subscribe", {{"session_id", session_ids.back()}})["result"], json({{"success", true}}));
    whole_document(creator.next(), session_ids.back());
    prompts.emplace_back(kBound * 3 / 4, static_cast<char>('a' + tab));
    json queued = creator.call_past_patches("session.queue_message", {{"session_id", session_ids.back()}, {"text", prompts.back()}});
    ASSERT_TRUE(queued.contains("result")) << queued.dump().substr(0, 300);
  }

  Browser reader(server.port());
  reader.client.set_receive_buffer(64 * 1024);
  reader.client.set_read_rate(2 * kBound);
  for (const std::string& session_id : session_ids) reader.send("session.subscribe", {{"session_id", session_id}});
  // One more message in every tab while the documents wait for the reader.
  for (int tab = 0; tab < kTabs; ++tab) {
    json queued = creator.call_past_patches("session.queue_message", {{"session_id", session_ids[tab]}, {"text", "after"}});
    ASSERT_TRUE(queued.contains("result")) << queued.dump();
    prompts[tab] = std::string(1, static_cast<char>('a' + tab)) + " then after";
  }

  std::map<std::string, json> documents;
  auto queued_texts = [](const json& document) {
    std::string texts;
    for (const json& entry : document["queue"]) {
      const std::string text = entry.value("text", "");
      texts += texts.empty() ? text.substr(0, 1) : " then " + text;
    }
    return texts;
  };
  auto all_loaded = [&] {
    for (int tab = 0; tab < kTabs; ++tab) {
      auto found = documents.find(session_ids[tab]);
      if (found == documents.end() || queued_texts(found->second) != prompts[tab]) return false;
    }
    return true;
  };
  int replies = 0;
  while (!all_loaded()) {
    json message = reader.next();
    ASSERT_TRUE(message.is_object()) << "the reader was closed after " << documents.size() << " documents";
    if (message.contains("id")) {
      EXPECT_EQ(message["result"], json({{"success", true}})) << message.dump().substr(0, 300);
      ++replies;
      continue;
    }
    const std::string session_id = message["params"].value("session_id", "");
    const json& patch = message["params"]["patch"];
    if (!documents.contains(session_id)) {
      documents[session_id] = whole_document(message, session_id);
      ASSERT_TRUE(documents[session_id].is_object()) << "a patch before the whole document of " << session_id;
      continue;
    }
    apply_received(documents[session_id], patch);
    ASSERT_FALSE(HasFatalFailure()) << session_id;
    ASSERT_LE(documents[session_id]["queue"].size(), 2u) << "a message came twice in " << session_id;
  }
  EXPECT_EQ(replies, kTabs);
  EXPECT_TRUE(result_of(reader.call_past_patches("get_cwd", json::object())).is_string());
}

TEST(LargeTexts, RepliesLargerThanTheBoundReachABrowserThatReads) {
  OpenedOnServer opened(kBoundLimit);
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
  // them together (8 of the 1 MiB files) can close one.
  OpenedOnServer opened("outgoing_bytes=256MiB,all_outgoing_bytes=8MiB");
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
    idle.back()->set_receive_buffer(64 * 1024);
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

TEST(LargeTexts, ADocumentLargerThanTheProgramsBoundReachesASecondBrowser) {
  // The program's own bound, not a shortened one: three prompts within the
  // client's limit of 20 MB make a document that no single text of a
  // connection may otherwise pass.
  constexpr std::size_t kPrompt = 17 * 1024 * 1024;
  static_assert(3 * kPrompt > program_limit("outgoing_bytes"));
  // The agent never starts, however long a loaded machine takes over the
  // test: the prompts stay in the session's queue.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  fakes.environment.set(kLimitsVariable, "agent_answer_timeout=30min");
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::string session_id = "codex/7a4f0e2c-9b1d-4c3e-8f5a-6d7b8c9e0f1a";

  Browser creator(port);
  creator.client.accept_any_size();
  EXPECT_EQ(creator.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  whole_document(creator.next(), session_id);
  for (char letter : {'x', 'y', 'z'}) {
    // Written out by hand: the tests' own code is not optimised, and
    // escaping the prompt would take longer than the server does.
    const int id = creator.next_id++;
    creator.client.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"session.queue_message","params":{"session_id":")" + session_id +
                             R"(","text":")" + std::string(kPrompt, letter) + R"("}})");
    // The patch that queues the prompt is as large as the prompt: only the
    // small texts are worth parsing here.
    for (;;) {
      auto [error, text] = creator.client.read();
      ASSERT_FALSE(error) << error.message();
      if (text.size() > kPrompt) continue;
      const json message = json::parse(text);
      if (message.value("id", json()) == id) {
        ASSERT_TRUE(message.contains("result")) << text;
        break;
      }
    }
  }

  Browser reader(port);
  reader.client.accept_any_size();
  EXPECT_EQ(reader.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  auto [error, text] = reader.client.read();
  ASSERT_FALSE(error) << error.message();
  EXPECT_GT(text.size(), program_limit("outgoing_bytes"));
  // Each prompt arrives whole; it is cut out before the rest is parsed.
  for (char letter : {'x', 'y', 'z'}) {
    const std::size_t at = text.find(std::string(kPrompt, letter));
    ASSERT_NE(at, std::string::npos) << letter;
    text.replace(at, kPrompt, std::string("prompt ") + letter);
  }
  json document = whole_document(json::parse(text), session_id);
  ASSERT_TRUE(document.is_object());
  std::vector<std::string> queued;
  for (const json& entry : document["queue"]) queued.push_back(entry.value("text", ""));
  EXPECT_EQ(queued, (std::vector<std::string>{"prompt x", "prompt y", "prompt z"}));
  // Both connections go on.
  EXPECT_TRUE(result_of(reader.call_past_patches("get_cwd", json::object())).is_string());
  EXPECT_TRUE(result_of(creator.call_past_patches("get_cwd", json::object())).is_string());
}

}  // namespace
}  // namespace tidewharf::large_texts_test
