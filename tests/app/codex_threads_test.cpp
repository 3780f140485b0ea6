// Codex conversations that load in pieces, through the real server with the
// fake agent as Codex and a browser on a real WebSocket: a sub-agent that
// shows as a child thread and goes away when it closes, and a resumed
// conversation whose long history arrives in pages, with the local image of a
// user message read through Codex, within the thread's limit for images.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/base64.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"

namespace tidewharf::codex_threads_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr const char* kMain = "codex-main-thread";
constexpr const char* kChild = "codex-child-thread";

// The value at `pointer`, null where the document has none: the predicates
// below look at documents whose threads come and go.
json at(const json& document, const std::string& pointer) { return document.value(json::json_pointer(pointer), json()); }

json notify(const std::string& method, json params) { return {{"method", method}, {"params", std::move(params)}}; }

// The requests of `method` the fake read, in order.
std::vector<json> requests_of(const fs::path& log, const std::string& method) {
  std::vector<json> found;
  for (const json& event : fake_events(log)) {
    if (event["event"] == "received" && event["message"].value("method", "") == method) found.push_back(event["message"]);
  }
  return found;
}

TEST(CodexThreads, ASubAgentShowsAsAChildThreadUntilItCloses) {
  TemporaryDirectory signals{"tidewharf-codex-threads"};
  const fs::path spawn = signals.path / "spawn";
  const fs::path finish = signals.path / "finish";
  const json child_item = {{"id", "c-m2"}, {"type", "agentMessage"}, {"text", "Found it."}};
  json options = {
      {"codex_thread_id", kMain},
      {"codex_history", {{kChild, {{{"turnId", "ct1"}, {"item", {{"id", "c-m1"}, {"type", "agentMessage"}, {"text", "Looking."}}}}}}}},
      {"replies", {{"thread/turns/list", {{"result", {{"data", {{{"id", "ct1"}, {"status", "inProgress"}}}}}}}}}},
      {"later",
       {{{"wait_for_file", spawn.string()},
         {"send",
          {notify("thread/started", {{"thread", {{"id", kChild}, {"parentThreadId", kMain}, {"name", "Scout"},
                                                  {"status", {{"type", "active"}}}}}})}}},
        {{"wait_for_file", finish.string()},
         {"send",
          {notify("item/completed", {{"threadId", kChild}, {"turnId", "ct1"}, {"item", child_item}}),
           notify("turn/completed", {{"threadId", kChild}, {"turn", {{"id", "ct1"}, {"status", "completed"}}}}),
           notify("thread/closed", {{"threadId", kChild}})}}}}},
  };
  FakeAgents fakes(json::array({{{"serve", options}}}));
  TestServer server;
  Browser browser(server.port());
  const std::string session_id = result_of(browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (fakes.scratch.path / "work").string()}}))
                                     .value("session_id", "");
  ASSERT_EQ(session_id, std::string("codex/") + kMain);
  json document = whole_document(browser.next(), session_id);
  read_until_loaded(browser, document);

  // The sub-agent starts: its thread shows under the main thread, loads its
  // settings, its running turn and its history.
  std::ofstream(spawn) << "";
  const std::string child_pointer = std::string("/threads/") + kChild;
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) { return at(d, child_pointer + "/is_loading") == false; }));
  const json& child = document["threads"][kChild];
  EXPECT_EQ(child["parent_thread_id"], kMain);
  EXPECT_EQ(child["name"], "Scout");
  EXPECT_EQ(child["is_active"], true);
  EXPECT_EQ(child["model"], "gpt-5-codex");
  ASSERT_EQ(child["messages"].size(), 1u) << child.dump();
  EXPECT_EQ(child["messages"][0]["text"], "Looking.");
  EXPECT_TRUE(document["threads"][kMain]["messages"].empty());
  ASSERT_EQ(requests_of(fakes.log, "thread/resume").size(), 1u);
  EXPECT_EQ(requests_of(fakes.log, "thread/resume")[0]["params"], json({{"threadId", kChild}, {"excludeTurns", true}}));

  // Its work shows in its own thread; its end stops it; its close removes it.
  std::ofstream(finish) << "";
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) {
    return at(d, child_pointer + "/messages/1/text") == "Found it." && at(d, child_pointer + "/is_active") == false;
  }));
  EXPECT_EQ(document["threads"][kChild]["messages"][1]["text"], "Found it.");
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) { return at(d, child_pointer).is_null(); }));
  EXPECT_TRUE(document["threads"][kMain]["messages"].empty());
  EXPECT_TRUE(document["threads"][kMain]["error"].is_null());

  // A subscriber now sees the same document whole.
  Browser watcher(server.port());
  EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  EXPECT_EQ(whole_document(watcher.next(), session_id), document);
  for (const json& event : fake_events(fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

TEST(CodexThreads, AChildThreadKeepsItsLoadErrorThroughItsNextTurn) {
  TemporaryDirectory signals{"tidewharf-codex-threads"};
  const fs::path spawn = signals.path / "spawn";
  const fs::path turn = signals.path / "turn";
  json options = {
      {"codex_thread_id", kMain},
      // Codex attaches another thread than the one asked for: the child
      // cannot load.
      {"replies", {{"thread/resume", {{"result", {{"thread", {{"id", "someone-else"}}}}}}}}},
      {"later",
       {{{"wait_for_file", spawn.string()},
         {"send",
          {notify("thread/started", {{"thread", {{"id", kChild}, {"parentThreadId", kMain}, {"name", "Scout"},
                                                  {"status", {{"type", "idle"}}}}}})}}},
        {{"wait_for_file", turn.string()},
         {"send", {notify("turn/started", {{"threadId", kChild}, {"turn", {{"id", "ct2"}}}})}}}}},
  };
  FakeAgents fakes(json::array({{{"serve", options}}}));
  TestServer server;
  Browser browser(server.port());
  const std::string session_id =
      result_of(browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (fakes.scratch.path / "work").string()}}))
          .value("session_id", "");
  ASSERT_EQ(session_id, std::string("codex/") + kMain);
  json document = whole_document(browser.next(), session_id);
  read_until_loaded(browser, document);

  std::ofstream(spawn) << "";
  const std::string child = std::string("/threads/") + kChild;
  const json failure = "Codex attached a different child thread.";
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) {
    return at(d, child + "/error") == failure && at(d, child + "/is_loading") == false;
  }));

  // The child's next turn starts; the thread still shows why it is empty.
  std::ofstream(turn) << "";
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) { return at(d, child + "/is_active") == true; }));
  EXPECT_EQ(document["threads"][kChild]["error"], failure);
  EXPECT_TRUE(document["threads"][kMain]["error"].is_null());
}

TEST(CodexThreads, AResumedConversationLoadsItsHistoryInPagesWithItsImages) {
  TemporaryDirectory pictures{"tidewharf-codex-pictures"};
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const fs::path picture = pictures.path / "screen.png";
  std::ofstream(picture, std::ios::binary) << png;

  // 150 saved items, newest first; the user asked with a screenshot at item 140.
  constexpr const char* kSaved = "codex-saved-thread";
  json history = json::array();
  for (int index = 149; index >= 0; --index) {
    const std::string id = "m" + std::to_string(index);
    json item = {{"id", id}, {"type", "agentMessage"}, {"text", "answer " + std::to_string(index)}};
    if (index == 140) {
      item = {{"id", id}, {"type", "userMessage"},
              {"content", {{{"type", "text"}, {"text", "What is this?"}}, {{"type", "localImage"}, {"path", picture.string()}}}}};
    }
    history.push_back({{"turnId", "t" + std::to_string(index)}, {"item", item}});
  }
  json options = {{"codex_history", {{kSaved, history}}},
                  {"codex_page_size", 60},
                  {"replies", {{"thread/turns/list", {{"result", {{"data", {{{"id", "t149"}, {"status", "interrupted"}}}}}}}}}}};
  FakeAgents fakes(json::array({{{"serve", options}}}));
  TestServer server;
  Browser browser(server.port());
  const std::string session_id = std::string("codex/") + kSaved;
  ASSERT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(browser.next(), session_id);
  // Loaded once the main thread's chain is answered and the image is read.
  const std::string thread = std::string("/threads/") + kSaved;
  ASSERT_TRUE(follow_until(browser, document, [&](const json& d) {
    const json source = at(d, thread + "/messages/90/images/0/src");
    return at(d, "/is_loading") == false && at(d, thread + "/messages/99/id") == "m149" && source.is_string() &&
           source != "";
  }));

  const json& messages = document["threads"][kSaved]["messages"];
  EXPECT_EQ(messages.front()["id"], "m50");
  EXPECT_EQ(messages.back()["id"], "m149");
  EXPECT_EQ(messages[90]["id"], "m140");
  EXPECT_EQ(messages[90]["text"], "What is this?");
  EXPECT_EQ(messages[90]["images"], json::array({{{"name", "screen.png"}, {"src", "data:image/png;base64," + encode_base64(png)}}}));
  // Two pages: the second asked from where the first ended, and no third.
  const auto pages = requests_of(fakes.log, "thread/items/list");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0]["params"].contains("cursor"));
  EXPECT_EQ(pages[1]["params"]["cursor"], "60");
  EXPECT_EQ(requests_of(fakes.log, "fs/readFile").at(0)["params"], json({{"path", picture.string()}}));
  for (const json& event : fake_events(fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

TEST(CodexThreads, PicturesReadThroughCodexCountTowardTheThreadsLimit) {
  TemporaryDirectory pictures{"tidewharf-codex-large-pictures"};
  // Three of 9 MiB: two fit in a thread's limit for images, a third does
  // not; a small one after them still does.
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string big = signature + std::string((9 << 20) - signature.size(), 'p');
  const std::string small = signature + "dot";
  json content = json::array({{{"type", "text"}, {"text", "Which is best?"}}});
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
    std::ofstream(pictures.path / name, std::ios::binary) << (name == std::string("d.png") ? small : big);
    content.push_back({{"type", "localImage"}, {"path", (pictures.path / name).string()}});
  }
  constexpr const char* kSaved = "codex-pictures-thread";
  const json history = json::array({{{"turnId", "t1"}, {"item", {{"id", "m1"}, {"type", "userMessage"}, {"content", content}}}}});
  const json options = {{"codex_history", {{kSaved, history}}},
                        {"replies", {{"thread/turns/list", {{"result", {{"data", {{{"id", "t1"}, {"status", "completed"}}}}}}}}}}};
  FakeAgents fakes(json::array({{{"serve", options}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  browser.client.accept_any_size();
  const std::string session_id = std::string("codex/") + kSaved;
  ASSERT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(browser.next(), session_id);

  // The sources arrive in the order of the pictures; each large one is kept
  // as text (parsing megabytes in the tests' own unoptimised code would take
  // long), the rest applied.
  const std::string images = std::string("/threads/") + kSaved + "/messages/0/images/";
  std::vector<std::string> large;
  while (at(document, images + "3/src") != "data:image/png;base64," + encode_base64(small)) {
    auto [error, text] = browser.client.read();
    ASSERT_FALSE(error) << error.message();
    if (text.size() >= (1u << 20)) {
      large.push_back(std::move(text));
      continue;
    }
    const json note = json::parse(text);
    ASSERT_EQ(note.value("method", ""), "session.patch") << text;
    apply_received(document, note["params"]["patch"]);
  }
  ASSERT_EQ(large.size(), 2u);
  EXPECT_NE(large[0].find(images + "0/src"), std::string::npos);
  EXPECT_NE(large[1].find(images + "1/src"), std::string::npos);
  EXPECT_EQ(at(document, images + "2/src"), "");
  EXPECT_EQ(at(document, images + "2/name"), "c.png");
  EXPECT_EQ(requests_of(fakes.log, "fs/readFile").size(), 4u);
  EXPECT_EQ(at(document, std::string("/threads/") + kSaved + "/error"), nullptr);
}

}  // namespace
}  // namespace tidewharf::codex_threads_test
