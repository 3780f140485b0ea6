#pragma once
// A browser talking to a server whose agents are the scripted fake agent:
// the environment that makes the fake every agent program, and a tab that
// sends JSON-RPC requests and reads what comes back.

#include "support/received_patch.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/apply_patch.hpp"
#include "support/fake_agent_log.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"
#include "support/ws_client.hpp"

namespace tidewharf::testing_support {

namespace fs = std::filesystem;
using nlohmann::json;

inline void write_scenario(const fs::path& file, const json& steps) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << steps.dump();
}

// The fake agent stands in for Claude Code and Codex; each plays the
// scenario in its working directory, else the one the environment names.
struct FakeAgents {
  TemporaryDirectory scratch{"tidewharf-sessions"};
  ScopedEnvironment environment;
  fs::path log = scratch.path / "fake.log";

  explicit FakeAgents(const json& scenario = json::array({{{"serve", json::object()}}})) {
    write_scenario(scratch.path / "scenario.json", scenario);
    environment.set("TIDEWHARF_CODEX", TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_CLAUDE", TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    environment.set("TIDEWHARF_FAKE_LOG", log.string());
    environment.set("CLAUDE_CONFIG_DIR", (scratch.path / "claude").string());
  }

  // The one fake started in `cwd`.
  json start_in(const fs::path& cwd) const {
    for (const json& start : fake_starts(log)) {
      if (start["cwd"] == cwd.string()) return start;
    }
    return nullptr;
  }
};

// Every line the fake agent has read so far, as it read them.
inline std::vector<std::string> lines_read(const fs::path& log) {
  std::ifstream file(log.string() + ".stdin");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

inline bool has_line(const fs::path& log, const std::string& line) {
  auto lines = lines_read(log);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The message `id` of a thread of the document; an empty object when there
// is none.
inline const json& message_of(const json& document, const std::string& thread, const std::string& id) {
  static const json none = json::object();
  for (const json& message : document["threads"][thread]["messages"]) {
    if (message.value("id", "") == id) return message;
  }
  return none;
}

// One browser tab: requests with increasing ids, and every text it receives
// read as JSON.
struct Browser {
  WsClient client;
  int next_id = 1;

  explicit Browser(std::uint16_t port) : client(port) { client.set_reads_in_background(true); }

  int send(const std::string& method, const json& params) {
    int id = next_id++;
    client.send_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    return id;
  }
  // Sends `count` requests at once, one message each; the id of the first.
  int send_many(const std::string& method, const json& params, int count) {
    const int first = next_id;
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      texts.push_back(json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", method}, {"params", params}}.dump());
    }
    client.send_texts(texts);
    return first;
  }
  json next() {
    auto [error, text] = client.read();
    EXPECT_FALSE(error) << error.message();
    return error ? json() : json::parse(text);
  }
  json call(const std::string& method, const json& params) {
    int id = send(method, params);
    json reply = next();
    if (reply.is_object()) {
      EXPECT_EQ(reply.value("id", json()), id) << reply.dump();
    }
    return reply;
  }
  // For a tab subscribed to sessions that change meanwhile: the reply,
  // whatever patches come before it.
  json call_past_patches(const std::string& method, const json& params) {
    int id = send(method, params);
    for (;;) {
      json message = next();
      if (!message.is_object() || message.value("id", json()) == id) return message;
      EXPECT_EQ(message.value("method", ""), "session.patch") << message.dump();
    }
  }
};

// Reads `browser`'s patches of `session_id` into `document` until the
// session has left its loading state and looked for its child threads.
inline void read_until_loaded(Browser& browser, json& document) {
  while (document.is_object() && (document.value("is_loading", false) || document.value("is_loading_threads", false))) {
    json note = browser.next();
    if (note.value("method", "") != "session.patch") {
      ADD_FAILURE() << note.dump();
      return;
    }
    apply_received(document, note["params"]["patch"]);
  }
}

// A Claude Code scenario's opening: the handshake with `models`, then Claude
// Code's four settings requests answered as the real program answers them.
inline json claude_opening(const json& models) {
  json steps = json::array({{{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
                             {"result", {{"commands", json::array()}, {"models", models}}}}});
  for (const char* subtype : {"get_settings", "apply_flag_settings", "set_permission_mode", "get_settings"}) {
    steps.push_back({{"expect", {{"type", "control_request"}, {"request", {{"subtype", subtype}}}}}, {"program", true}});
  }
  return steps;
}

inline json result_of(const json& reply) { return reply.value("result", json()); }

// The whole document of the first patch a subscriber gets.
inline json whole_document(const json& notification, const std::string& session_id) {
  EXPECT_EQ(notification.value("method", ""), "session.patch") << notification.dump();
  const json& params = notification["params"];
  EXPECT_EQ(params["session_id"], session_id);
  const json& patch = params["patch"];
  if (!patch.is_array() || patch.size() != 1 || patch[0]["op"] != "replace" || patch[0]["path"] != "") {
    ADD_FAILURE() << "not a whole document: " << notification.dump();
    return nullptr;
  }
  return patch[0]["value"];
}

// A session a browser created, with the whole document it received first.
struct OpenedSession {
  std::string session_id;
  std::string conversation;
  json document;

  const json& main_thread() const { return document["threads"][conversation]; }
};

// Creates a session of `agent` in `work` through `browser`.
inline OpenedSession open_session(Browser& browser, const std::string& agent, const fs::path& work) {
  json reply = browser.call("create_session", {{"agent_id", agent}, {"cwd", work.string()}});
  OpenedSession opened;
  opened.session_id = result_of(reply).value("session_id", "");
  EXPECT_TRUE(opened.session_id.starts_with(agent + "/")) << reply.dump();
  if (!opened.session_id.starts_with(agent + "/")) return opened;
  opened.conversation = opened.session_id.substr(agent.size() + 1);
  opened.document = whole_document(browser.next(), opened.session_id);
  return opened;
}

// A request of a tab subscribed to a session that changes meanwhile: its
// reply, with the session's patches before it applied to `document`.
inline json call_following(Browser& browser, json& document, const std::string& method, const json& params) {
  const int id = browser.send(method, params);
  for (;;) {
    json message = browser.next();
    if (!message.is_object() || message.value("id", json()) == id) return message;
    EXPECT_EQ(message.value("method", ""), "session.patch") << message.dump();
    testing_support::apply_received(document, message["params"]["patch"]);
  }
}

// What follow_until does with a reply to one of the browser's own requests
// that arrives among the patches.
enum class Replies { refused, passed_over };

// Reads the session's patches into `document` until `done` holds for it;
// false when the connection failed or something else arrived first. With
// Replies::passed_over, replies between the patches are passed over, each
// of them a result.
template <class Done>
bool follow_until(Browser& browser, json& document, Done done, Replies replies = Replies::refused) {
  while (!done(document)) {
    json note = browser.next();
    if (replies == Replies::passed_over && note.is_object() && note.contains("id")) {
      if (!note.contains("result")) {
        ADD_FAILURE() << "a failed request: " << note.dump();
        return false;
      }
      continue;
    }
    if (note.value("method", "") != "session.patch") {
      ADD_FAILURE() << "not a patch: " << note.dump();
      return false;
    }
    apply_received(document, note["params"]["patch"]);
    if (::testing::Test::HasFatalFailure()) return false;
  }
  return true;
}

}  // namespace tidewharf::testing_support
