// Codex hands out the history, the child threads and the models of a resumed
// conversation in pages, each naming the next by a cursor. Through the real
// program, with the fake agent as Codex and a browser on a real WebSocket:
// a cursor handed out again ends the paging, even when Codex circles through
// several cursors rather than repeating the last one.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::codex_paging_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr const char* kSaved = "codex-circling-thread";

json page_naming(const std::string& next) { return {{"result", {{"data", json::array()}, {"nextCursor", next}}}}; }

bool loaded(const json& document) {
  return document.value("is_loading", true) == false && document.value("is_loading_threads", true) == false;
}

// Opens the saved conversation in a browser and follows its document until
// `done` holds.
void follow_saved(ServerProcess& server, json& document, const std::function<bool(const json&)>& done) {
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  const std::string session_id = std::string("codex/") + kSaved;
  ASSERT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(follow_until(browser, document, done));
}

// The cursor of every `method` request the fake Codex received, in order.
std::vector<json> cursors_asked(const FakeAgents& fakes, const std::string& method) {
  std::vector<json> cursors;
  for (const json& event : fake_events(fakes.log)) {
    const json& message = event.value("message", json::object());
    if (event["event"] == "received" && message.value("method", "") == method) {
      cursors.push_back(message["params"].value("cursor", json()));
    }
  }
  return cursors;
}

TEST(CodexPaging, ACursorHandedOutEarlierInTheRunEndsIt) {
  struct Case {
    std::string method;
    std::string failure;
    bool fails_the_session;  // else only the log tells, and the session goes on
  };
  const std::vector<Case> cases = {
      {"thread/items/list", "Codex repeated the history page cursor.", true},
      {"thread/list", "Codex repeated the child-list page cursor.", false},
      {"model/list", "Codex repeated the model-list page cursor.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // A, B, then A again; a fourth page, were it asked for, is refused with
    // a failure of its own.
    const json circling = json::array({page_naming("A"), page_naming("B"), page_naming("A"),
                                       {{"error", {{"code", -32000}, {"message", "No page is left."}}}}});
    FakeAgents fakes(json::array({{{"serve", {{"replies", {{c.method, circling}}}}}}}));
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::string error = std::string("/threads/") + kSaved + "/error";
    json document;
    follow_saved(server, document, [&](const json& d) {
      if (c.fails_the_session) return d.value(json::json_pointer(error), json()).is_string();
      return loaded(d);
    });
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(cursors_asked(fakes, c.method), (std::vector<json>{nullptr, "A", "B"}));
    server.interrupt();
    server.wait();
    if (c.fails_the_session) {
      EXPECT_EQ(document.value(json::json_pointer(error), json()), "The agent process failed. " + c.failure);
    } else {
      EXPECT_EQ(document.value(json::json_pointer(error), json()), nullptr);
      EXPECT_NE(server.log().find("Could not load Codex child threads. error=" + c.failure), std::string::npos)
          << server.log();
    }
  }
}

// A Codex that hands out a new cursor with every page is followed no
// further than the pages of any real list: the run stops there with what it
// gathered, and the conversation loads as if that page had been the last.
TEST(CodexPaging, NewCursorsWithoutEndStopAtTheLastPageARunMayAskFor) {
  for (const std::string method : {"thread/items/list", "thread/list", "model/list"}) {
    SCOPED_TRACE(method);
    // Five hundred pages more than a run may ask for, then the end.
    const json endless = {{"result", {{"data", json::array()}}}, {"numbered_cursor", "p"}, {"pages", 1500}};
    FakeAgents fakes(json::array({{{"serve", {{"replies", {{method, endless}}}}}}}));
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    json document;
    follow_saved(server, document, loaded);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(cursors_asked(fakes, method).size(), 1000u);
    EXPECT_EQ(document.value(json::json_pointer(std::string("/threads/") + kSaved + "/error"), json()), nullptr);
    server.interrupt();
    server.wait();
  }
}

}  // namespace
}  // namespace tidewharf::codex_paging_test
