#pragma once
// A browser talking to a server whose agents are the scripted fake agent:
// the environment that makes the fake every agent program, and a tab that
// sends JSON-RPC requests and reads what comes back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_agent_log.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"
#include "test_server.hpp"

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

// One browser tab: requests with increasing ids, and every text it receives
// read as JSON.
struct Browser {
  WsClient client;
  int next_id = 1;

  explicit Browser(std::uint16_t port) : client(port) {}

  int send(const std::string& method, const json& params) {
    int id = next_id++;
    client.send_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    return id;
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
};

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

}  // namespace tidewharf::testing_support
