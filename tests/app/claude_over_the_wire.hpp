#pragma once
// One Claude Code session through the real program: the binary runs as a
// child with the fake agent playing Claude Code as its own child, one tab
// watches the session over a real WebSocket and another sends the controls.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::testing_support {

// Fake steps that write Claude Code's own messages into the conversation the
// command line opened.
inline json claude_says(json message, bool echo = false) {
  message["session_id"] = "";
  return {{"send_in_conversation", std::move(message)}, {"echo", echo}};
}

// The echo of the prompt just read, as Claude Code writes it once it takes
// the prompt into the conversation.
inline json claude_echoes(const std::string& text) {
  return claude_says({{"type", "user"},
                      {"parent_tool_use_id", nullptr},
                      {"message", {{"role", "user"}, {"content", text}}}},
                     true);
}

// The end of an answer: a finished one, or one that an interrupt cut short.
inline json claude_ends_answer(bool interrupted) {
  json result = {{"type", "result"}, {"subtype", interrupted ? "error_during_execution" : "success"},
                 {"is_error", interrupted}};
  if (interrupted) result["terminal_reason"] = "aborted_streaming";
  return claude_says(std::move(result));
}

inline json expect_control(const std::string& subtype) {
  return {{"expect", {{"type", "control_request"}, {"request", {{"subtype", subtype}}}}}};
}

// The text of a Claude Code user message as the server writes it.
inline std::string user_text(const json& message) {
  const json& content = message["message"]["content"];
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  for (const json& block : content) {
    if (block.value("type", "") == "text") text += block.value("text", "");
  }
  return text;
}

class ClaudeOverTheWire : public ::testing::Test {
 protected:
  // Starts the program with the fake playing `scenario` and has the
  // watcher create a session and read it until it is configured.
  void open(const json& scenario) {
    fakes.emplace(scenario);
    server.emplace(std::vector<std::string>{"--port", "0"}, fakes->scratch.path);
    const std::uint16_t port = server->port();
    ASSERT_NE(port, 0) << server->log();
    watcher.emplace(port);
    // As a browser's: a document or a text with a picture inlined may be
    // larger than the client library's own default.
    watcher->client.accept_any_size();
    controls.emplace(port);
    work = fakes->scratch.path / "work";
    session = open_session(*watcher, "claude-code", work);
    ASSERT_TRUE(session.document.is_object());
    read_until_loaded(*watcher, session.document);
    main_path = "/threads/" + session.conversation;
  }

  // A session method sent by the other tab; its reply (which comes once
  // the server has acted on it).
  json control(const std::string& method, json params = json::object()) {
    params["session_id"] = session.session_id;
    return controls->call(method, params);
  }

  json queue(const std::string& text) {
    json reply = control("session.queue_message", {{"text", text}});
    EXPECT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
    return reply;
  }

  // Applies the watcher's patches until `done` holds of the document.
  template <class Done>
  bool follow(Done done) {
    return follow_until(*watcher, session.document, done);
  }

  // The watcher's own request is answered before anything else reaches
  // it: no patch was published since it last read.
  void expect_no_patch(const std::string& why) {
    int id = watcher->send("get_cwd", json::object());
    json next = watcher->next();
    EXPECT_EQ(next.value("id", json()), id) << why << ": " << next.dump();
  }

  const json& main_thread() const { return session.main_thread(); }

  // What the agent read after its opening (the initialize request and the
  // four sandbox requests), in order.
  std::vector<json> read_by_agent() const {
    std::vector<json> read;
    for (const json& event : fake_events(fakes->log)) {
      if (event.value("event", "") == "received") read.push_back(event["message"]);
    }
    if (read.size() < 5) return {};
    return std::vector<json>(read.begin() + 5, read.end());
  }

  // The failures the fake logged: a message it did not expect, input that
  // ended early.
  std::vector<json> fake_failures() const {
    std::vector<json> failures;
    for (const json& event : fake_events(fakes->log)) {
      if (event.value("event", "") == "failure") failures.push_back(event);
    }
    return failures;
  }

  std::optional<FakeAgents> fakes;
  std::optional<ServerProcess> server;
  std::optional<Browser> watcher;
  std::optional<Browser> controls;
  fs::path work;
  OpenedSession session;
  std::string main_path;
};

}  // namespace tidewharf::testing_support
