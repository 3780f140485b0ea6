// Queueing, withdrawing and reading through the real program: what a browser
// is answered over its WebSocket, and what every subscriber of the session
// sees change.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session/queue_entry.hpp"
#include "session_browser.hpp"
#include "support/peak_memory.hpp"

namespace tidewharf::queue_requests_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::apply_received;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::follow_until;
using testing_support::open_session;
using testing_support::peak_megabytes;
using testing_support::OpenedSession;
using testing_support::Replies;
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
  const json png = {{"name", "a.png"}, {"src", "data:image/png;base64,iVBORw0KGgo="}};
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
  // Codex never answers the model list, so the conversation stays opening,
  // however long a loaded machine takes over the test.
  FakeAgents fakes(json::array({{{"serve", {{"replies", {{"model/list", {{"silent", true}}}}}}}}}));
  fakes.environment.set(kLimitsVariable, "agent_answer_timeout=30min");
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
  json shot = queue({{"images", json::array({json::array({"shot.png", "data:image/png;base64,iVBORw0KGgo="})})}});
  EXPECT_TRUE(shot["text"].is_null());
  EXPECT_EQ(shot["images"], json::array({{{"name", "shot.png"}, {"src", "data:image/png;base64,iVBORw0KGgo="}}}));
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

// The texts of the queue entries, each with whether it was sent.
std::vector<std::pair<std::string, bool>> queued(const json& document) {
  std::vector<std::pair<std::string, bool>> entries;
  for (const json& entry : document["queue"]) entries.emplace_back(entry.value("text", ""), entry.value("sent", false));
  return entries;
}

// The inputs the fake Codex logged as `event`, each as its texts.
std::vector<std::vector<std::string>> logged_inputs(const fs::path& log, const std::string& event) {
  std::vector<std::vector<std::string>> inputs;
  for (const json& logged : testing_support::fake_events(log)) {
    if (logged.value("event", "") != event) continue;
    std::vector<std::string> texts;
    for (const json& part : logged["message"]) texts.push_back(part.value("text", ""));
    inputs.push_back(std::move(texts));
  }
  return inputs;
}

// A message steered into a running Codex turn waits for Codex to take it.
// When the user stops the turn first, Codex drops it: the turn's end ends
// that wait, the message waits in the queue unsent, and it goes to Codex
// with the next message the user sends.
TEST(QueueRequests, AMessageSteeredIntoATurnThatIsStoppedGoesWithTheNextMessage) {
  FakeAgents fakes(json::array({{{"serve", {{"prompt_plays", json::array({{{"hold", true}}})}}}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  OpenedSession session = open_session(browser, "codex", fakes.scratch.path / "work");
  ASSERT_FALSE(session.session_id.empty());
  const std::string& thread = session.conversation;
  auto queue = [&](const std::string& text) {
    browser.send("session.queue_message", {{"session_id", session.session_id}, {"text", text}});
  };

  // The browser's own requests are answered among the patches.
  auto follow = [&](auto done) { return follow_until(browser, session.document, done, Replies::passed_over); };
  auto working_on_all = [&](const json& document) {
    return document["queue"].empty() && document["threads"][thread].value("is_active", false);
  };

  // The first message starts the turn, which goes on until it is stopped.
  queue("first");
  ASSERT_TRUE(follow(working_on_all));
  // The second is steered into it; Codex has yet to take it.
  queue("second");
  ASSERT_TRUE(follow([&](const json& document) {
    return queued(document) == std::vector<std::pair<std::string, bool>>{{"second", true}};
  }));
  ASSERT_TRUE(testing_support::eventually([&] { return !logged_inputs(fakes.log, "steered").empty(); }));
  EXPECT_EQ(logged_inputs(fakes.log, "steered"), (std::vector<std::vector<std::string>>{{"second"}}));

  browser.send("session.stop", {{"session_id", session.session_id}});
  ASSERT_TRUE(follow([&](const json& document) { return !document["threads"][thread].value("is_active", true); }));
  EXPECT_EQ(queued(session.document), (std::vector<std::pair<std::string, bool>>{{"second", false}}));

  // The next message takes the dropped one along, in one turn.
  queue("third");
  ASSERT_TRUE(follow(working_on_all));
  EXPECT_EQ(logged_inputs(fakes.log, "echoed"),
            (std::vector<std::vector<std::string>>{{"first"}, {"second", "third"}}));

  server.interrupt();
  EXPECT_EQ(server.wait(), 0) << server.log();
}

TEST(QueueRequests, OnlyPicturesThatTheAgentsTakeAreQueued) {
  // Codex never answers the model list, so the conversation stays opening
  // and whatever is queued stays in view.
  FakeAgents fakes(json::array({{{"serve", {{"replies", {{"model/list", {{"silent", true}}}}}}}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  OpenedSession session = open_session(browser, "codex", fakes.scratch.path / "work");
  ASSERT_TRUE(session.document.is_object());

  const std::string unsupported = "Only PNG, JPEG, GIF and WebP images can be attached.";
  const std::string misnamed = "An attached image is not of the type that its data URL names.";
  struct Case {
    std::string src;
    std::string refusal;  // empty: queued
  };
  const std::vector<Case> cases = {
      {"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJ", ""},
      {"data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==", ""},
      {"data:image/gif;base64,R0lGODlhAQABAAAAACw=", ""},
      {"data:image/webp;base64,UklGRiQAAABXRUJQVlA4IBgAAAAw", ""},
      {"data:image/bmp;base64,Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAA=", unsupported},
      {"data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=", unsupported},
      {"data:image/png;base64,Qk06AAAAAAAAADYAAAAo", unsupported},  // a BMP named PNG
      {"data:image/png;base64,", unsupported},
      {"data:image/png;base64,iVBO", unsupported},  // the start of a signature
      {"data:image/png;base64,!!!!!!!!!!!!!!!!!!!!", unsupported},
      {"data:image/jpeg;base64,iVBORw0KGgo=", misnamed},
      {"data:image/jpg;base64,/9j/4AAQSkZJRgABAQ==", misnamed},
  };
  std::size_t queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // A picture beside a good one refuses the whole message.
    const json images = {{{"name", "good.png"}, {"src", "data:image/png;base64,iVBORw0KGgo="}}, {{"name", "p"}, {"src", c.src}}};
    const int id = browser.send("session.queue_message", {{"session_id", session.session_id}, {"text", "look"}, {"images", images}});
    json next = browser.next();
    if (c.refusal.empty()) {
      ASSERT_EQ(next.value("method", ""), "session.patch") << next.dump();
      apply_received(session.document, next["params"]["patch"]);
      next = browser.next();
      EXPECT_EQ(next, json({{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"success", true}}}}));
      ++queued;
    } else {
      EXPECT_EQ(next.value("id", json()), id) << next.dump();
      EXPECT_EQ(error_of(next), json({{"code", -32000}, {"message", c.refusal}}));
    }
    EXPECT_EQ(session.document["queue"].size(), queued);
  }
}

// A Codex whose turn never ends and which stops reading its input once it
// has echoed the first prompt: every later prompt is steered into the turn
// and waits, both in the session's queue and for the agent. Past the queue's
// bound a prompt is refused and nothing changes; what was queued stays as it
// was, and the server holds no more, however much the browser sends.
TEST(QueueRequests, PromptsPastTheQueuesBoundAreRefusedWhileTheAgentTakesNone) {
  FakeAgents fakes(json::array({{{"serve", {{"prompt_plays", json::array({{{"stall_ms", 300'000}}})}}}}}));
  // The sanitizer keeps freed blocks aside to catch their later use; the
  // server's peak memory below is to show what it holds, not those.
  fakes.environment.set("ASAN_OPTIONS", "quarantine_size_mb=0");
  // The agent never answers the steers either, and the test may take longer
  // than the agent limit on a loaded machine: that limit would end the agent
  // before the last prompt is sent.
  fakes.environment.set(kLimitsVariable, "agent_answer_timeout=30min");
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  // The agent sleeps longer than the test takes: however the test ends, the
  // server is stopped as Ctrl-C stops it, which ends the agent too.
  struct StopOnExit {
    ServerProcess& server;
    bool stopped = false;
    ~StopOnExit() {
      if (stopped) return;
      server.interrupt();
      server.wait();
    }
  } stop_on_exit{server};
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser creator(port);
  creator.client.accept_any_size();
  OpenedSession session = open_session(creator, "codex", fakes.scratch.path / "work");
  ASSERT_FALSE(session.session_id.empty());
  json& document = session.document;

  // The first prompt is echoed: the turn runs, with its id known.
  const int hello = creator.send("session.queue_message", {{"session_id", session.session_id}, {"text", "hello"}});
  bool answered = false;
  while (!answered || !document["queue"].empty() || document["threads"][session.conversation]["messages"].empty()) {
    const json message = creator.next();
    ASSERT_TRUE(message.is_object());
    if (message.value("id", json()) == hello) {
      ASSERT_EQ(result_of(message), json({{"success", true}})) << message.dump();
      answered = true;
      continue;
    }
    ASSERT_EQ(message.value("method", ""), "session.patch") << message.dump();
    apply_received(document, message["params"]["patch"]);
  }
  EXPECT_TRUE(document["threads"][session.conversation].value("is_active", false));

  // Each prompt's patch is as large as the prompt: only the small texts are
  // parsed. Written out by hand, as escaping the prompt in the tests'
  // unoptimised code would take longer than the server takes to read it.
  constexpr std::size_t kPrompt = 24 * 1024 * 1024;
  static_assert(2 * kPrompt <= program_limit("queue_bytes") && 3 * kPrompt > program_limit("queue_bytes"));
  auto queue_prompt = [&](const std::string& text) {
    const int id = creator.next_id++;
    creator.client.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                             R"(,"method":"session.queue_message","params":{"session_id":")" + session.session_id +
                             R"(","text":")" + text + R"("}})");
    for (;;) {
      auto [error, received] = creator.client.read();
      if (error) return json{{"read failed", error.message()}};
      if (received.size() > kPrompt) continue;
      json message = json::parse(received);
      if (message.value("id", json()) == id) return message;
    }
  };
  const json refusal = {{"code", -32000},
                        {"message", "The message does not fit in the session's queue, which holds at most 64 MiB of messages."}};
  const std::string first(kPrompt, 'a');
  const std::string second(kPrompt, 'b');
  EXPECT_EQ(result_of(queue_prompt(first)), json({{"success", true}}));
  EXPECT_EQ(result_of(queue_prompt(second)), json({{"success", true}}));
  // From here on each prompt is refused, and the server holds no more for
  // it: what it held at its peak while it took the two in does not grow by
  // as much as one prompt more. Without the bound each one stayed, twice:
  // in the queue and for the agent.
  const std::size_t peak_within_bound = peak_megabytes(server.pid());
  for (char letter : {'c', 'd', 'e', 'f'}) {
    EXPECT_EQ(error_of(queue_prompt(std::string(kPrompt, letter))), refusal) << letter;
  }
  const std::size_t peak = peak_megabytes(server.pid());
  EXPECT_LT(peak, peak_within_bound + kPrompt / (1024 * 1024))
      << "peak " << peak << " MB, " << peak_within_bound << " MB with two prompts queued";
  // The bound weighs bytes, not entries: a short prompt still fits.
  EXPECT_EQ(result_of(queue_prompt("short")), json({{"success", true}}));

  // The queue holds what was accepted, whole and in order, each sent to the
  // agent, which has taken none of it.
  Browser late(port);
  late.client.accept_any_size();
  late.send("session.subscribe", {{"session_id", session.session_id}});
  EXPECT_EQ(result_of(json::parse(late.client.read().second)), json({{"success", true}}));
  auto [error, text] = late.client.read();
  ASSERT_FALSE(error) << error.message();
  for (const std::string* prompt : {&first, &second}) {
    const std::size_t at = text.find(*prompt);
    ASSERT_NE(at, std::string::npos) << prompt->front();
    text.replace(at, kPrompt, std::string("prompt ") + prompt->front());
  }
  json whole = whole_document(json::parse(text), session.session_id);
  ASSERT_TRUE(whole.is_object());
  // The short prompt is answered once queued; the agent is sent it by the
  // session's next pass, which a loaded machine may run after this document.
  auto all_sent = [&] {
    return std::all_of(whole["queue"].begin(), whole["queue"].end(),
                       [](const json& entry) { return entry.value("sent", false); });
  };
  while (!all_sent()) {
    auto [patch_error, patch] = late.client.read();
    ASSERT_FALSE(patch_error) << patch_error.message() << "\n" << whole["queue"].dump();
    const json message = json::parse(patch);
    ASSERT_EQ(message.value("method", ""), "session.patch") << patch;
    apply_received(whole, message["params"]["patch"]);
  }
  std::vector<std::string> texts;
  for (const json& entry : whole["queue"]) {
    // A prompt that should not be there is named by its letter and size.
    std::string queued_text = entry.value("text", "");
    if (queued_text.size() > 100) queued_text = queued_text.substr(0, 1) + " " + std::to_string(queued_text.size());
    texts.push_back(std::move(queued_text));
    EXPECT_EQ(entry["sent"], true) << texts.back();
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"prompt a", "prompt b", "short"}));

  stop_on_exit.stopped = true;
  server.interrupt();
  EXPECT_EQ(server.wait(), 0) << server.log();
}

}  // namespace
}  // namespace tidewharf::queue_requests_test
