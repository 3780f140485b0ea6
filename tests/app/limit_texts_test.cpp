// Every text that names a limit's value names the value in force, through
// the real program with other values set: a person told "at most 1000" while
// three hold them would wait for room that never comes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "session_browser.hpp"
#include "support/server_process.hpp"

namespace tidewharf::limit_texts_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::open_session;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::WsClient;

// The refusal's message; the whole reply when it is not a refusal.
std::string error_message(const json& reply) {
  return reply.value("error", json::object()).value("message", reply.dump());
}

json subscribe(Browser& browser, const std::string& session_id) {
  return browser.call_past_patches("session.subscribe", {{"session_id", session_id}});
}

json create(Browser& browser, const fs::path& work) {
  return browser.call_past_patches("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
}

json queue(Browser& browser, const std::string& session_id, std::size_t bytes) {
  return browser.call_past_patches("session.queue_message",
                                   {{"session_id", session_id}, {"text", std::string(bytes, 'q')}});
}

// The sentence of the log that begins with `start`, once it has come.
std::string logged_sentence(ServerProcess& server, const std::string& start) {
  if (!server.wait_for_log(start)) return "not logged: " + server.log();
  const std::string& log = server.log();
  const std::size_t from = log.find(start);
  return log.substr(from, log.find('.', from) + 1 - from);
}

// A Codex that answers everything as the real program does, but never
// lists its saved conversations.
json mute_listing() { return json::array({{{"serve", {{"replies", {{"thread/list", {{"silent", true}}}}}}}}}); }

// A Codex that writes `message` (a notification) before it serves.
json writes_first(const json& message) { return json::array({{{"send", message}}, {{"serve", json::object()}}}); }

json padded_notification(std::size_t bytes) {
  return {{"method", "codex/event/padding"}, {"params", {{"pad", std::string(bytes, 'p')}}}};
}

// Provokes the text through a browser of the program, its fakes' scratch
// folder at hand; the text that came.
using ThroughBrowser = std::function<std::string(Browser&, const fs::path& scratch)>;
// Provokes it with the program as the case starts it.
using ThroughProgram = std::function<std::string(FakeAgents&)>;

struct Case {
  std::string limits;
  json scenario;
  std::variant<ThroughBrowser, ThroughProgram> provoke;
  std::string expected;
};

std::string provoke(const Case& c, FakeAgents& fakes) {
  if (const auto* through_program = std::get_if<ThroughProgram>(&c.provoke)) return (*through_program)(fakes);
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  if (port == 0) return "not started: " + server.log();
  Browser browser(port);
  return std::get<ThroughBrowser>(c.provoke)(browser, fakes.scratch.path);
}

TEST(LimitTexts, EveryTextThatNamesALimitNamesTheValueInForce) {
  const json hang = json::array({{{"hang", true}}});
  const json serve = json::array({{{"serve", json::object()}}});
  const ThroughBrowser new_session = [](Browser& browser, const fs::path& scratch) {
    return error_message(create(browser, scratch / "work"));
  };
  const Case cases[] = {
      {"sessions=2", hang,
       [](Browser& browser, const fs::path&) {
         subscribe(browser, "codex/one");
         subscribe(browser, "codex/two");
         return error_message(subscribe(browser, "codex/three"));
       },
       "Too many sessions are open: at most 2 may be open at once."},
      {"agents=1", serve,
       [](Browser& browser, const fs::path& scratch) {
         open_session(browser, "codex", scratch / "first");
         return error_message(create(browser, scratch / "second"));
       },
       "Too many agents are running: at most 1 may run at once."},
      {"requests_waiting=1", mute_listing(),
       [](Browser& browser, const fs::path&) {
         browser.send("get_sessions", json::object());
         return error_message(browser.call("get_sessions", json::object()));
       },
       "Too many requests are waiting on this connection: at most 1 may wait at once."},
      {"queue_bytes=1KiB", hang,
       [](Browser& browser, const fs::path&) {
         subscribe(browser, "codex/queued");
         queue(browser, "codex/queued", 600);
         return error_message(queue(browser, "codex/queued", 600));
       },
       "The message does not fit in the session's queue, which holds at most 1 KiB of messages."},
      {"all_queue_bytes=1KiB", hang,
       [](Browser& browser, const fs::path&) {
         subscribe(browser, "codex/a");
         subscribe(browser, "codex/b");
         queue(browser, "codex/a", 600);
         return error_message(queue(browser, "codex/b", 600));
       },
       "The message does not fit in the queues of all sessions, which hold at most 1 KiB of messages together."},
      {"read_file_bytes=1000B", serve,
       [](Browser& browser, const fs::path& scratch) {
         const fs::path work = scratch / "work";
         auto session = open_session(browser, "codex", work);
         std::ofstream(work / "large.txt") << std::string(1001, 'r');
         return error_message(browser.call_past_patches(
             "session.read_file",
             {{"session_id", session.session_id}, {"thread_id", session.conversation}, {"path", "large.txt"}}));
       },
       "The file exceeds the 1 kB limit."},
      {"conversation_id_bytes=8B", serve,
       [](Browser& browser, const fs::path&) { return error_message(subscribe(browser, "codex/123456789")); },
       "The conversation ID must be at most 8 bytes long."},
      {"agent_answer_timeout=1s", hang, new_session, "The agent did not answer within 1 second."},
      {"listing_timeout=1500ms", mute_listing(),
       [](Browser& browser, const fs::path&) {
         const json errors = result_of(browser.call("get_sessions", json::object()))["errors"];
         return errors.size() == 1 ? errors[0].get<std::string>() : errors.dump();
       },
       "codex: Listing conversations timed out after 1500 milliseconds."},
      {"ping_interval=100ms,pong_timeout=500ms", serve,
       ThroughProgram([](FakeAgents& fakes) {
         ServerProcess server({"--port", "0"}, fakes.scratch.path);
         // It never reads, and so never answers a ping.
         WsClient silent(server.port());
         return logged_sentence(server, "WebSocket closed after");
       }),
       "WebSocket closed after 500 milliseconds without Pong."},
      {"tls_file_bytes=1KiB", serve,
       ThroughProgram([](FakeAgents& fakes) {
         const std::string pem = (fakes.scratch.path / "large.pem").string();
         std::ofstream(pem) << std::string(1025, '-');
         ServerProcess server({"--port", "0", "--tls-cert", pem, "--tls-key", pem}, fakes.scratch.path);
         return logged_sentence(server, "The file holds more than");
       }),
       "The file holds more than 1 KiB."},
      // Longer than what one read of the agent's output takes, so that the
      // line is still unfinished past the bound.
      {"agent_line_bytes=1KiB", writes_first(padded_notification(256 * 1024)), new_session,
       "The process sent a message larger than 1 KiB."},
      // One message alone is always held: two that pass the bound together.
      {"startup_message_bytes=1KiB",
       json::array({{{"expect", {{"method", "initialize"}}}, {"program", true}},
                    {{"send", padded_notification(700)}},
                    {{"send", padded_notification(700)}},
                    {{"serve", json::object()}}}),
       new_session, "The agent wrote more than 1 KiB while its session was starting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    FakeAgents fakes(c.scenario);
    fakes.environment.set(kLimitsVariable, c.limits);
    EXPECT_EQ(provoke(c, fakes), c.expected);
  }
}

}  // namespace
}  // namespace tidewharf::limit_texts_test
