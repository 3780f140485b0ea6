// Queueing, withdrawing and reading through the real program: what a browser
// is answered over its WebSocket, and what every subscriber of the session
// sees change.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

json error_of(const json& reply) { return reply.value("error", json()); }

TEST(QueueRequests, RefusalsAreAnsweredWithTheirReasonBeforeAnythingIsQueued) {
  FakeAgents fakes;
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  const json png = {{"name", "a.png"}, {"src", "data:image/png;base64,iVBO"}};
  struct Case {
    std::string method;
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"session.queue_message", {{"session_id", "codex/x"}, {"text", ""}}, "Supply text or at least one image."},
      {"session.queue_message", {{"session_id", "codex/x"}, {"text", nullptr}}, "Supply text or at least one image."},
      {"session.queue_message", {{"session_id", "codex/x"}, {"images", json::array()}},
       "Supply text or at least one image."},
      {"session.queue_message",
       {{"session_id", "codex/x"}, {"text", "hi"}, {"images", {{{"name", "t"}, {"src", "data:text/plain;base64,aGk="}}}}},
       "Supply images as Base64 image data URLs."},
      {"session.queue_message",
       {{"session_id", "codex/x"}, {"images", {png, {{"name", "w"}, {"src", "https://example.com/a.png"}}}}},
       "Supply images as Base64 image data URLs."},
      {"session.queue_message",
       {{"session_id", "codex/x"}, {"images", {{{"name", "b"}, {"src", "data:image/png,iVBO"}}}}},
       "Supply images as Base64 image data URLs."},
      {"session.queue_message",
       {{"session_id", "codex/x"}, {"images", {{{"name", "u"}, {"src", "DATA:image/png;base64,iVBO"}}}}},
       "Supply images as Base64 image data URLs."},
      // The image form passes with no data at all; the session is looked up next.
      {"session.queue_message", {{"session_id", "codex/x"}, {"images", json::array({json::array({"e", "data:image/png;base64,"})})}},
       "The session is not open."},
      {"session.queue_message", {{"session_id", "codex"}, {"text", "hi"}},
       "The session ID must contain an agent ID and a conversation ID."},
      {"session.queue_message", {{"session_id", "codex/"}, {"text", " "}}, "The conversation ID must be nonempty."},
      {"session.queue_message", {{"session_id", "claude-code/none"}, {"text", "hi"}}, "The session is not open."},
      {"session.unqueue_message", {{"queue_id", "q"}}, "Supply session_id as a string."},
      {"session.unqueue_message", {{"session_id", 5}, {"queue_id", 3}}, "Supply session_id as a string."},
      {"session.unqueue_message", {{"session_id", "codex/x"}}, "Supply queue_id as a string."},
      {"session.unqueue_message", {{"session_id", "codex/x"}, {"queue_id", nullptr}}, "Supply queue_id as a string."},
      {"session.unqueue_message", {{"session_id", "codex/x"}, {"queue_id", "q"}}, "The session is not open."},
      {"session.mark_read", json::object(), "Supply session_id as a string."},
      {"session.mark_read", {{"session_id", "codex"}}, "The session ID must contain an agent ID and a conversation ID."},
      {"session.mark_read", {{"session_id", "codex/x"}}, "The session is not open."},
      {"session.mark_read", json::array(), "Request parameters must be an object."},
  };
  for (const Case& c : cases) {
    json reply = browser.call(c.method, c.params);
    EXPECT_EQ(error_of(reply), json({{"code", -32602}, {"message", c.message}})) << c.method << " " << c.params.dump();
  }
  // Params that are no message at all get the reader's own line.
  json unread = browser.call("session.queue_message", {{"session_id", "codex/x"}, {"text", 5}});
  EXPECT_EQ(error_of(unread), json({{"code", -32602}, {"message", "invalid type: integer `5`, expected a string"}}));

  // A notification is never answered, refused or not: the next reply is
  // that of the request after it.
  browser.client.send_text(json{{"jsonrpc", "2.0"}, {"method", "session.queue_message"}, {"params", json::object()}}.dump());
  browser.client.send_text(json{{"jsonrpc", "2.0"}, {"method", "session.mark_read"}, {"params", json::object()}}.dump());
  EXPECT_EQ(error_of(browser.call("session.mark_read", {{"session_id", "codex/x"}}))["message"],
            "The session is not open.");
}

TEST(QueueRequests, QueuedMessagesReachEverySubscriberAndUnsentOnesCanBeWithdrawn) {
  // Codex never answers the model list, so the conversation stays opening.
  FakeAgents fakes(json::array({{{"serve", {{"replies", {{"model/list", {{"silent", true}}}}}}}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const fs::path work = fakes.scratch.path / "work";
  Browser creator(port);
  json created = creator.call("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
  const std::string session_id = result_of(created).value("session_id", "");
  ASSERT_FALSE(session_id.empty()) << created.dump();
  ASSERT_TRUE(whole_document(creator.next(), session_id).is_object());
  Browser watcher(port);
  ASSERT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  ASSERT_TRUE(whole_document(watcher.next(), session_id).is_object());

  // The conversation is still opening: the entries wait, unsent, and the
  // main thread keeps whatever it shows. The asking browser gets the change
  // before its reply; the other sees the same change.
  auto queue = [&](const json& params) {
    json with_id = params;
    with_id["session_id"] = session_id;
    const int id = creator.send("session.queue_message", with_id);
    json patch = creator.next();
    json reply = creator.next();
    EXPECT_EQ(reply.value("id", json()), id) << reply.dump().substr(0, 300);
    EXPECT_EQ(result_of(reply), json({{"success", true}})) << reply.dump().substr(0, 300);
    json seen = watcher.next();
    EXPECT_EQ(seen, patch) << seen.dump().substr(0, 300);
    EXPECT_EQ(patch.value("method", ""), "session.patch") << patch.dump().substr(0, 300);
    const json& operations = patch["params"]["patch"];
    EXPECT_EQ(operations.size(), 1u) << operations.dump().substr(0, 300);
    EXPECT_EQ(operations[0]["op"], "add");
    EXPECT_EQ(operations[0]["path"], "/queue/-");
    const json& entry = operations[0]["value"];
    EXPECT_EQ(entry["sent"], false);
    EXPECT_EQ(entry["role"], "user");
    EXPECT_EQ(entry["type"], "text");
    return entry;
  };
  const std::string big(10'000'000, 'x');
  json hello = queue({{"text", "hello"}});
  EXPECT_EQ(hello["text"], "hello");
  EXPECT_EQ(hello["images"], json::array());
  json large = queue({{"text", big}});
  EXPECT_TRUE(large["text"] == big);
  json shot = queue({{"images", json::array({json::array({"shot.png", "data:image/png;base64,iVBO"})})}});
  EXPECT_TRUE(shot["text"].is_null());
  EXPECT_EQ(shot["images"], json::array({{{"name", "shot.png"}, {"src", "data:image/png;base64,iVBO"}}}));
  const std::vector<std::string> ids = {hello.value("id", ""), large.value("id", ""), shot.value("id", "")};

  // Withdrawing an unknown entry changes nothing; withdrawing the big one
  // reaches both browsers as one removal.
  json unknown = creator.call("session.unqueue_message", {{"session_id", session_id}, {"queue_id", "no-such-entry"}});
  EXPECT_TRUE(unknown.contains("result") && unknown["result"].is_null()) << unknown.dump();
  const int withdraw = creator.send("session.unqueue_message", {{"session_id", session_id}, {"queue_id", ids[1]}});
  for (Browser* browser : {&creator, &watcher}) {
    json note = browser->next();
    EXPECT_EQ(note["params"]["patch"], json::parse(R"([{"op":"remove","path":"/queue/1"}])")) << note.dump();
  }
  json withdrawn = creator.next();
  EXPECT_EQ(withdrawn, json({{"id", withdraw}, {"jsonrpc", "2.0"}, {"result", nullptr}}));
  // Nothing is unread yet, so marking it read publishes nothing: the next
  // thing the watcher reads is its own reply.
  EXPECT_TRUE(creator.call("session.mark_read", {{"session_id", session_id}})["result"].is_null());
  json listing = watcher.call("get_sessions", json::object());
  EXPECT_TRUE(result_of(listing).contains("sessions")) << listing.dump().substr(0, 300);

  Browser late(port);
  ASSERT_EQ(late.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(late.next(), session_id);
  ASSERT_EQ(document["queue"].size(), 2u);
  EXPECT_EQ(document["queue"][0]["id"], ids[0]);
  EXPECT_EQ(document["queue"][1]["id"], ids[2]);
}

}  // namespace
}  // namespace tidewharf
