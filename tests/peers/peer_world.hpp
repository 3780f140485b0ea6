#pragma once
// The world of one real-agent test: a throwaway home with the agents' own
// configuration folders, our fake model API on loopback, the agent programs
// installed from npm (tests/peers/node_modules), and the real server binary
// with a browser talking to it over a real WebSocket.

#include <gtest/gtest.h>

#include <boost/asio/readable_pipe.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session_browser.hpp"
#include "runtime/asio.hpp"
#include "support/ends_with_parent.hpp"
#include "support/received_patch.hpp"
#include "support/scoped_environment.hpp"
#include "support/server_process.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::testing_support {

namespace fs = std::filesystem;
namespace bp = boost::process::v2;
using nlohmann::json;

inline fs::path peers_dir() { return fs::path(TIDEWHARF_TEST_DATA) / "peers"; }
inline fs::path peer_program(const std::string& name) { return peers_dir() / "node_modules" / ".bin" / name; }

// The network interfaces this process sees (its namespace's).
inline std::set<std::string> network_interfaces() {
  std::set<std::string> names;
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  while (std::getline(dev, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto start = line.find_first_not_of(' ');
    names.insert(line.substr(start, colon - start));
  }
  return names;
}

// The fake model API (fake_model_api.py) as a child process.
class ModelApi {
 public:
  explicit ModelApi(const fs::path& log)
      : log_(log),
        out_(context_),
        process_(context_, "/usr/bin/env", {"python3", (peers_dir() / "fake_model_api.py").string(), "--log", log.string()},
                 bp::process_stdio{nullptr, out_, {}}, EndsWithParent{}) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      char chunk[64];
      boost::system::error_code error;
      std::size_t size = out_.read_some(asio::buffer(chunk), error);
      if (error) break;
      text.append(chunk, size);
    }
    port_ = text.empty() ? 0 : std::stoi(text);
  }
  ~ModelApi() {
    boost::system::error_code error;
    if (process_.running(error)) process_.terminate(error);
  }

  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request so far, in order.
  std::vector<json> requests() const {
    std::vector<json> all;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) {
      auto entry = json::parse(line, nullptr, false);
      if (!entry.is_discarded()) all.push_back(std::move(entry));
    }
    return all;
  }

 private:
  fs::path log_;
  asio::io_context context_;
  asio::readable_pipe out_;
  bp::process process_;
  int port_ = 0;
};

struct PeerWorld {
  // Not under /tmp: Codex refuses to put the helper programs of its sandbox
  // in a home there, and then cannot start a thread at all.
  TemporaryDirectory root{"tidewharf-peers", "/var/tmp"};
  fs::path home = root.path / "home";
  ScopedEnvironment environment;
  ModelApi api{root.path / "model-api.log"};
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;

  PeerWorld() {
    // A run that escaped its namespace would send our prompts to the vendors.
    EXPECT_EQ(network_interfaces(), std::set<std::string>{"lo"})
        << "the real agents' tests must run in a network namespace that has only loopback";
    EXPECT_NE(api.port(), 0) << "the fake model API did not start";
    fs::create_directories(home / ".codex");
    environment.set("HOME", home.string());
    // The world's own scratch folder: Codex refuses to set up its sandbox
    // helper in a home that lies inside the system's temporary folder.
    fs::create_directories(root.path / "tmp");
    environment.set("TMPDIR", (root.path / "tmp").string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      environment.unset(name);
    }
    // Claude Code.
    environment.set("TIDEWHARF_CLAUDE", peer_program("claude").string());
    environment.set("ANTHROPIC_BASE_URL", api.url());
    environment.set("ANTHROPIC_API_KEY", "fake-key");
    environment.set("CLAUDE_CONFIG_DIR", (home / ".claude").string());
    environment.set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    environment.set("DISABLE_AUTOUPDATER", "1");
    // Codex reads its provider from its own configuration; the server's
    // settings on its command line come on top.
    environment.set("TIDEWHARF_CODEX", linked_codex().string());
    environment.set("CODEX_HOME", (home / ".codex").string());
    environment.set("OPENAI_API_KEY", "fake-key");
    std::ofstream(home / ".codex" / "config.toml") << "model = \"fake-model\"\n"
                                                      "model_provider = \"fake\"\n"
                                                      "[model_providers.fake]\n"
                                                      "name = \"Fake\"\n"
                                                      "base_url = \"" << api.url() << "/v1\"\n"
                                                      "wire_api = \"responses\"\n"
                                                      "env_key = \"OPENAI_API_KEY\"\n"
                                                      "request_max_retries = 0\n"
                                                      "stream_max_retries = 0\n"
                                                      "supports_websockets = false\n";
    // Copilot, for its own command line and for the wrapper the server runs.
    environment.set("COPILOT_OFFLINE", "true");
    environment.set("COPILOT_MODEL", "fake-model");
    environment.set("COPILOT_PROVIDER_BASE_URL", api.url() + "/v1");
    environment.set("TIDEWHARF_PEERS_COPILOT", peer_program("copilot").string());
    environment.set("TIDEWHARF_COPILOT", (peers_dir() / "copilot_with_provider.py").string());
  }

  // Codex runs a command in a sandbox whose helper is Codex itself, reached
  // through a link to the program. In the manual permission profile the
  // sandbox shows the system folders and the temporary folder only, so a
  // Codex under this source tree could not start its helper there, and every
  // sandboxed command would fail with "bwrap: execvp ...: No such file or
  // directory" before the sandbox's own rules were tried. Its files are
  // linked into the world's temporary folder, where the sandbox finds them.
  fs::path linked_codex() {
    const fs::path vendor = peers_dir() / "node_modules" / "@openai" / "codex-linux-x64" / "vendor";
    std::error_code error;
    for (const auto& platform : fs::directory_iterator(vendor, error)) {
      const fs::path linked = root.path / "tmp" / "codex";
      fs::copy(platform.path(), linked, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
      EXPECT_FALSE(error) << "could not link Codex into the world: " << error.message();
      return linked / "bin" / "codex";
    }
    ADD_FAILURE() << "Codex's program is not installed under " << vendor;
    return peer_program("codex");
  }

  // Starts the real server in `directory`; false (with the log reported)
  // when it does not listen.
  bool start_server(const fs::path& directory) {
    server.emplace(std::vector<std::string>{"--port", "0", "--debug"}, directory);
    port = server->port();
    if (port == 0) ADD_FAILURE() << server->log();
    return port != 0;
  }
  bool start_server() { return start_server(root.path); }

  // A fresh working directory for a session.
  fs::path fresh_directory(const std::string& name) {
    fs::path directory = root.path / name;
    fs::create_directories(directory);
    return directory;
  }

  // The requests the agents sent to one of the model API's endpoints.
  std::vector<json> model_requests(const std::string& path_end) const {
    std::vector<json> found;
    for (json& entry : api.requests()) {
      std::string path = entry.value("path", "");
      path = path.substr(0, path.find('?'));
      if (path.ends_with(path_end)) found.push_back(std::move(entry));
    }
    return found;
  }
};

// Reads notifications until one satisfies `wanted` (returned) or `limit`
// messages have come (null). Every message read is kept in `seen`.
template <class Wanted>
json read_until(Browser& browser, std::vector<json>& seen, Wanted wanted, std::size_t limit = 400) {
  for (std::size_t i = 0; i < limit; ++i) {
    json message = browser.next();
    if (message.is_null()) return nullptr;
    seen.push_back(message);
    if (wanted(message)) return message;
  }
  return nullptr;
}

// The frames read, for a failure message.
inline std::string frames(const std::vector<json>& seen) {
  std::string text;
  for (const json& message : seen) text += message.dump().substr(0, 2000) + "\n";
  return text;
}

// Applies every patch the browser receives until `holds` is true of the
// document; false when the session ended or the stream stopped first.
template <class Holds>
bool patch_until(Browser& browser, json& document, std::vector<json>& seen, Holds holds) {
  while (!holds(document)) {
    json note = read_until(browser, seen, [](const json& n) { return n.value("method", "") == "session.patch"; });
    if (!note.is_object() || note["params"]["patch"].is_null()) return false;
    apply_received(document, note["params"]["patch"]);
  }
  return true;
}

// A session that a browser created in `cwd` and holds the document of; the
// document is null when the creation failed.
struct OpenSession {
  Browser& browser;
  std::string session_id;
  std::string conversation;
  json document;
  std::vector<json> seen;

  OpenSession(Browser& b, const std::string& agent, const fs::path& cwd) : browser(b) {
    json reply = browser.call("create_session", {{"agent_id", agent}, {"cwd", cwd.string()}});
    const json result = result_of(reply);
    session_id = result.is_object() ? result.value("session_id", "") : "";
    if (!session_id.starts_with(agent + "/")) {
      ADD_FAILURE() << reply.dump();
      return;
    }
    conversation = session_id.substr(agent.size() + 1);
    document = whole_document(browser.next(), session_id);
  }

  // Opens the session `id` (agent "/" conversation) by subscribing to it,
  // with the subscription's other parameters `more`.
  OpenSession(Browser& b, const std::string& id, json more = json::object()) : browser(b), session_id(id) {
    more["session_id"] = session_id;
    json reply = browser.call("session.subscribe", more);
    if (result_of(reply) != json({{"success", true}})) {
      ADD_FAILURE() << reply.dump();
      return;
    }
    conversation = session_id.substr(session_id.find('/') + 1);
    document = whole_document(browser.next(), session_id);
  }

  // Sends a request and returns its reply, applying the patches that come
  // before it.
  json call(const std::string& method, const json& params) {
    const int id = browser.send(method, params);
    for (;;) {
      json message = read_until(browser, seen, [](const json&) { return true; }, 1);
      if (!message.is_object() || message.value("id", json()) == id) return message;
      if (message.value("method", "") == "session.patch" && message["params"]["session_id"] == session_id &&
          !message["params"]["patch"].is_null()) {
        apply_received(document, message["params"]["patch"]);
      }
    }
  }

  json& thread() { return document["threads"][conversation]; }
  std::string messages() { return thread()["messages"].dump(); }

  void prompt(const std::string& text) {
    browser.send("session.queue_message", {{"session_id", session_id}, {"text", text}});
  }
  // Waits until the main thread's messages hold `text`.
  bool shows(const std::string& text) {
    return patch_until(browser, document, seen, [&](json&) { return messages().find(text) != std::string::npos; });
  }
  // Waits until the session has left its loading state.
  bool loaded() {
    return patch_until(browser, document, seen, [&](json& d) { return d["is_loading"] == false; });
  }
  // Waits until the main thread has no turn running.
  bool turn_ended() {
    return patch_until(browser, document, seen, [&](json&) { return thread()["is_active"] == false; });
  }
};

// The entry of `session_id` in a `get_sessions` result, or null.
inline json entry_of(const json& listing, const std::string& session_id) {
  for (const json& entry : listing["sessions"]) {
    if (entry["session_id"] == session_id) return entry;
  }
  return nullptr;
}

// The entry of `session_id` in the listing that a browser watching no
// session gets, or null.
inline json listed(Browser& browser, const std::string& session_id) {
  return entry_of(result_of(browser.call("get_sessions", json::object())), session_id);
}

// A session opened again (by subscribing) that was saved in `cwd` with
// `title`: it loads with its history, which holds `history`, and the listing
// shows it open with both. A session that the listing showed as saved keeps
// its directory and title there from the moment it opens (`was_listed`).
inline void expect_reopened(OpenSession& session, const fs::path& cwd, const std::string& title,
                            const std::string& history, bool was_listed = true) {
  ASSERT_TRUE(session.document.is_object());
  auto listed_open = [&] {
    json open = entry_of(result_of(session.call("get_sessions", json::object())), session.session_id);
    EXPECT_EQ(open["open"], true) << open.dump();
    EXPECT_EQ(open["cwd"], cwd.string()) << open.dump();
    EXPECT_EQ(open["title"], title) << open.dump();
  };
  if (was_listed) listed_open();
  EXPECT_TRUE(session.shows(history)) << frames(session.seen);
  EXPECT_TRUE(session.loaded()) << frames(session.seen);
  EXPECT_EQ(session.thread()["cwd"], cwd.string());
  EXPECT_EQ(session.document["title"], title);
  listed_open();
}

// Deletes the session that `session` watches: the browser is told, the
// session it watches closes (a patch of null), and the listing forgets it.
inline void expect_deleted(OpenSession& session) {
  const std::string& id = session.session_id;
  session.browser.send("delete_session", {{"session_id", id}});
  bool deleted = false, ended = false;
  while (!deleted || !ended) {
    json note = read_until(session.browser, session.seen, [&](const json& n) {
      const bool patch = n.value("method", "") == "session.patch";
      return n["params"]["session_id"] == id && (!patch || n["params"]["patch"].is_null());
    });
    ASSERT_TRUE(note.is_object()) << frames(session.seen);
    ASSERT_NE(note["method"], "session.delete_failed") << note.dump();
    deleted |= note["method"] == "session.deleted";
    ended |= note["method"] == "session.patch";
  }
  EXPECT_EQ(listed(session.browser, id), json()) << id;
}

// The files of a Claude Code conversation in its store.
inline std::vector<fs::path> claude_files(const fs::path& config, const std::string& conversation) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(config / "projects", error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->path().filename().string().starts_with(conversation)) found.push_back(it->path());
  }
  return found;
}

}  // namespace tidewharf::testing_support
