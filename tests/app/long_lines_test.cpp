// A very long line from one agent, through the real program: the server
// parses it, and writes the patch it makes, away from its thread, so other
// sessions and browsers are served meanwhile; the line still takes its place
// among its agent's messages, and a browser that reads gets its patch
// however large.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session/client_connection.hpp"
#include "session_browser.hpp"

namespace tidewharf::long_lines_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::fake_events;
using testing_support::FakeAgents;
using testing_support::open_session;
using testing_support::OpenedSession;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::write_scenario;

bool has_event(const fs::path& log, const std::string& name) {
  for (const json& event : fake_events(log)) {
    if (event.value("event", "") == name) return true;
  }
  return false;
}

TEST(LongLines, OtherSessionsAreAnsweredWhileALongLineIsParsed) {
  FakeAgents fakes;
  const std::string thread = "0d8c6f2e-4b7a-4c1e-9f3d-2a5b6c7d8e9f";
  const fs::path loud = fakes.scratch.path / "loud";
  const fs::path quiet = fakes.scratch.path / "quiet";
  const fs::path speak = fakes.scratch.path / "speak";
  // Once the test says so, the loud agent writes a notification of 40 MB,
  // all on one line (one the server has no use for), and then renames its
  // thread.
  constexpr std::size_t kLong = 40u * 1024 * 1024;
  const json padding = {{"method", "thread/padding"}, {"params", {{"threadId", thread}, {"pad", "L"}}}};
  const json rename_again = {{"method", "thread/name/updated"}, {"params", {{"threadId", thread}, {"threadName", "after"}}}};
  write_scenario(loud / "fake_scenario.json",
                 json::array({{{"serve",
                                {{"codex_thread_id", thread},
                                 {"later",
                                  json::array({{{"wait_for_file", speak.string()},
                                                {"send", json::array({padding})},
                                                {"grow", {{"pointer", "/params/pad"}, {"bytes", kLong}}}},
                                               {{"wait_for_file", speak.string()}, {"send", json::array({rename_again})}}})}}}}}));
  fs::create_directories(quiet);
  std::ofstream(quiet / "note.txt") << "quiet";

  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  OpenedSession loud_session = open_session(browser, "codex", loud);
  ASSERT_EQ(loud_session.conversation, thread);
  testing_support::read_until_loaded(browser, loud_session.document);
  // The same browser watches the other session too.
  Browser other(port);
  OpenedSession quiet_session = open_session(other, "codex", quiet);
  ASSERT_FALSE(quiet_session.session_id.empty());
  EXPECT_EQ(browser.call_past_patches("session.subscribe", {{"session_id", quiet_session.session_id}})["result"],
            json({{"success", true}}));

  std::ofstream(speak) << "";
  ASSERT_TRUE(eventually([&] { return has_event(fakes.log, "sent_later"); }, std::chrono::seconds(120)));
  // The whole line is with the server now. A request about the other
  // session is answered before the title that follows the long line goes
  // out: the texts of one connection leave in the order the server wrote
  // them, and the loud agent's messages are handled in their order.
  const int id = browser.send("session.read_file", {{"session_id", quiet_session.session_id},
                                                    {"thread_id", quiet_session.conversation},
                                                    {"path", (quiet / "note.txt").string()}});
  std::vector<std::string> order;
  while (order.size() < 2) {
    json message = browser.next();
    ASSERT_TRUE(message.is_object()) << server.log();
    if (message.value("id", json()) == id) {
      EXPECT_TRUE(result_of(message).contains("data_base64")) << message.dump();
      order.push_back("reply");
      continue;
    }
    for (const json& operation : message["params"]["patch"]) {
      if (operation.value("path", "") != "/title" || !operation["value"].is_string()) continue;
      if (message["params"].value("session_id", "") != loud_session.session_id) continue;
      const std::string& title = operation["value"].get_ref<const std::string&>();
      order.push_back(title);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"reply", "after"}));
}

TEST(LongLines, ABrowserThatReadsGetsALongAgentTextWhileOthersAreAnswered) {
  FakeAgents fakes;
  const std::string thread = "5b2e9a61-7c3d-4f80-9e1a-3c4d5e6f7a8b";
  const fs::path work = fakes.scratch.path / "work";
  const fs::path speak = fakes.scratch.path / "speak";
  // Longer than what one connection may hold of notifications unsent.
  constexpr std::size_t kLong = 50u * 1024 * 1024;
  static_assert(kLong > program_limit("outgoing_bytes"));
  auto notification = [&](const std::string& method, json params) {
    params["threadId"] = thread;
    return json{{"method", method}, {"params", std::move(params)}};
  };
  // A turn, then the first piece of its answer all on one line, then a title.
  const json turn = notification("turn/started", {{"turn", {{"id", "turn-1"}}}});
  const json piece = notification("item/agentMessage/delta", {{"turnId", "turn-1"}, {"itemId", "m1"}, {"delta", "L"}});
  const json title = notification("thread/name/updated", {{"threadName", "after"}});
  write_scenario(work / "fake_scenario.json",
                 json::array({{{"serve",
                                {{"codex_thread_id", thread},
                                 {"later", json::array({{{"wait_for_file", speak.string()}, {"send", json::array({turn})}},
                                                        {{"wait_for_file", speak.string()},
                                                         {"send", json::array({piece})},
                                                         {"grow", {{"pointer", "/params/delta"}, {"bytes", kLong}}}},
                                                        {{"wait_for_file", speak.string()},
                                                         {"send", json::array({title})}}})}}}}}));

  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser watcher(port);
  watcher.client.accept_any_size();
  OpenedSession session = open_session(watcher, "codex", work);
  ASSERT_EQ(session.conversation, thread);
  testing_support::read_until_loaded(watcher, session.document);
  Browser other(port);
  ASSERT_TRUE(result_of(other.call("get_cwd", json::object())).is_string());

  std::ofstream(speak) << "";
  ASSERT_TRUE(eventually([&] { return has_event(fakes.log, "sent_later"); }, std::chrono::seconds(120)));
  // The whole line is with the server now. The other connection is
  // answered, and so is the watcher itself, before the line's patch goes
  // out: the texts of one connection leave in the order the server wrote
  // them.
  EXPECT_TRUE(result_of(other.call("get_cwd", json::object())).is_string());
  const int asked = watcher.send("get_cwd", json::object());
  std::vector<std::string> order;
  while (order.empty() || order.back() != "title") {
    auto [error, text] = watcher.client.read();
    ASSERT_FALSE(error) << error.message() << " after " << testing::PrintToString(order) << "\n" << server.log();
    if (text.size() > kLong) {
      // Too long to parse here: the piece of text, whole, in the message it made.
      EXPECT_NE(text.find(R"("text":"L)" + std::string(kLong, 'x') + '"'), std::string::npos);
      order.push_back("text");
      continue;
    }
    const json message = json::parse(text);
    if (message.value("id", json()) == asked) {
      order.push_back("reply");
      continue;
    }
    for (const json& operation : message["params"]["patch"]) {
      if (operation.value("path", "") == "/title" && operation["value"] == "after") order.push_back("title");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"reply", "text", "title"}));
}

}  // namespace
}  // namespace tidewharf::long_lines_test
