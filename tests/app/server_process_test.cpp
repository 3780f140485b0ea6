// The real program on --port 0: its log, its routes, its Ctrl-C, and its
// end with a test program that dies.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <vector>

#include "app/embedded_files.hpp"
#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"
#include "support/run_program.hpp"
#include "test_server.hpp"

namespace tidewharf::server_process_test {
namespace {

using nlohmann::json;
using testing_support::ServerProcess;
using testing_support::round_trip;
using testing_support::request_for;

TEST(ServerProcess, ServesTheClientAndEndsOnCtrlC) {
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();

  auto index = get_embedded_file("index.html");
  ASSERT_TRUE(index);
  for (const char* path : {"/", "/x/y", "/index.html", "/some/client/route?tab=2"}) {
    auto response = round_trip(port, request_for(http::verb::get, path));
    EXPECT_EQ(response.result(), http::status::ok) << path;
    EXPECT_EQ(response.body(), index->bytes) << path;
    EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8") << path;
  }
  for (const auto& file : embedded_files()) {
    auto response = round_trip(port, request_for(http::verb::get, "/" + std::string(file.path)));
    EXPECT_EQ(response.result(), http::status::ok) << file.path;
    EXPECT_EQ(response[http::field::content_type], file.content_type) << file.path;
    EXPECT_EQ(response.body(), file.bytes) << file.path;

    // A client that already holds this version is told so.
    auto again = request_for(http::verb::get, "/" + std::string(file.path));
    again.set(http::field::if_none_match, response[http::field::etag]);
    EXPECT_EQ(round_trip(port, again).result(), http::status::not_modified) << file.path;
  }

  auto head = round_trip(port, request_for(http::verb::head, "/"));
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(index->bytes.size()));

  auto post_page = round_trip(port, request_for(http::verb::post, "/index.html"));
  EXPECT_EQ(post_page.result(), http::status::method_not_allowed);
  EXPECT_EQ(post_page.body(), "Method not allowed");
  EXPECT_EQ(round_trip(port, request_for(http::verb::post, "/ws")).result(), http::status::method_not_allowed);
  EXPECT_EQ(round_trip(port, request_for(http::verb::get, "/ws")).result(), http::status::bad_request);

  // A browser connected during Ctrl-C sees its connection end.
  testing_support::WsClient browser(port);
  server.interrupt();
  auto [error, text] = browser.read();
  EXPECT_TRUE(error) << text;
  EXPECT_NE(error, beast::error::timeout);

  EXPECT_EQ(server.wait(), 0) << server.log();
  EXPECT_NE(server.log().find(" INFO Tidewharf is shutting down.\n"), std::string::npos) << server.log();
}

TEST(ServerProcess, BindFailureEndsTheRunWithCode1) {
  asio::io_context context;
  asio::ip::tcp::acceptor taken(context, {asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());

  ServerProcess server({"--host", "127.0.0.1", "--port", port});
  EXPECT_EQ(server.wait(), 1);
  EXPECT_NE(server.log().find("ERROR Could not bind the listen address.: "), std::string::npos) << server.log();
  EXPECT_EQ(server.log().find("listening at"), std::string::npos) << server.log();
}

TEST(ServerProcess, UnspecifiedAddressListsLoopbackFirst) {
  ServerProcess server({"--host", "0.0.0.0", "--port", "0"});
  ASSERT_TRUE(server.wait_for_log("Tidewharf is listening at\nhttp://127.0.0.1:")) << server.log();
  // SIGTERM ends the run like Ctrl-C.
  server.terminate_politely();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.log().find("Tidewharf is shutting down."), std::string::npos) << server.log();
  // One URL per line, each with the same port, none of them 0.0.0.0.
  std::regex url_line(R"(\nhttp://[0-9.]+:\d+)");
  auto begin = std::sregex_iterator(server.log().begin(), server.log().end(), url_line);
  EXPECT_GE(std::distance(begin, std::sregex_iterator()), 1);
  EXPECT_EQ(server.log().find("0.0.0.0"), std::string::npos);
}

// Run by the next test only, as a test program of its own: starts the
// server with a Codex that sleeps without reading, names both on its
// output, and dies at once, as a test program that an assertion or a
// timeout ends.
TEST(ServerProcess, DISABLED_StartsAServerWithASleepingAgentAndDies) {
  testing_support::FakeAgents fakes(
      json::array({{{"serve", {{"prompt_plays", json::array({{{"stall_ms", 600'000}}})}}}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  testing_support::Browser browser(port);
  auto session = testing_support::open_session(browser, "codex", fakes.scratch.path / "work");
  ASSERT_FALSE(session.session_id.empty());
  browser.send("session.queue_message", {{"session_id", session.session_id}, {"text", "hello"}});
  ASSERT_TRUE(testing_support::eventually([&] {
    for (const json& event : testing_support::fake_events(fakes.log)) {
      if (event.value("event", "") == "echoed") return true;
    }
    return false;
  }));
  std::printf("server %d agent %d\n", server.pid(), fakes.start_in(fakes.scratch.path / "work")["pid"].get<int>());
  std::fflush(stdout);
  ::kill(::getpid(), SIGKILL);
}

TEST(ServerProcess, EndsWithTheTestProgramThatStartedItAndSoDoesItsAgent) {
  testing_support::TemporaryDirectory scratch{"tidewharf-dying"};
  std::error_code unreadable;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unreadable);
  ASSERT_FALSE(unreadable) << unreadable.message();
  // Not a shard of this run: the whole program, with that one test.
  const auto died = testing_support::run_program(
      "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TMPDIR=" + testing_support::shell_quote(scratch.path.string()) +
      " " + testing_support::shell_quote(self.string()) +
      " --gtest_also_run_disabled_tests --gtest_filter=ServerProcess.DISABLED_StartsAServerWithASleepingAgentAndDies");
  std::smatch named;
  const std::regex pids(R"(server (\d+) agent (\d+)\n)");
  ASSERT_TRUE(std::regex_search(died.out, named, pids)) << died.out << died.err;
  for (const int pid : {std::stoi(named[1]), std::stoi(named[2])}) {
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(pid); })) << pid;
    // Left running, it would outlive this test too.
    if (!testing_support::process_ended(pid)) ::kill(pid, SIGKILL);
  }
}

// Agents that are starting and waiting for the server when SIGTERM comes,
// with so few descriptors that some agents get no pidfd and some cannot be
// launched at all: the server ends, and every agent with it.
TEST(ServerProcess, SigtermEndsTheServerWhileAgentsStartShortOfDescriptors) {
  // Each agent opens its conversation and waits for the server.
  testing_support::FakeAgents fakes(json::array({{{"serve", {{"replies", {{"thread/resume", {{"silent", true}}}}}}}}}));
  fakes.environment.set(kLimitsVariable, "agent_answer_timeout=60min");
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  struct rlimit few = original;
  // The server's own few, four browsers and fewer agents of four each than
  // the browsers start at once.
  few.rlim_cur = std::min<rlim_t>(original.rlim_cur, 48);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  std::optional<ServerProcess> server;
  server.emplace(std::vector<std::string>{"--port", "0"}, fakes.scratch.path);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  const std::uint16_t port = server->port();
  ASSERT_NE(port, 0) << server->log();

  constexpr int kBrowsers = 4;
  constexpr int kSessionsEach = 8;
  std::vector<std::unique_ptr<testing_support::Browser>> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.push_back(std::make_unique<testing_support::Browser>(port));
    for (int s = 0; s < kSessionsEach; ++s) {
      char id[64];
      std::snprintf(id, sizeof id, "codex/5d0c3a55-1f2b-4f2e-9a51-%012d", b * kSessionsEach + s);
      browsers.back()->send("session.subscribe", {{"session_id", id}});
    }
  }
  // Agents are opening their conversations, and launches have failed for
  // want of descriptors.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::requests_read(fakes.log, "thread/resume") >= 2; }));
  ASSERT_TRUE(server->wait_for_log("Agent process communication failed.", 1, testing_support::kPatience))
      << server->log();

  server->terminate_politely();
  ASSERT_TRUE(server->wait_for_log("Tidewharf is shutting down.", 1, testing_support::kPatience)) << server->log();
  const int pid = server->pid();
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(pid); })) << server->log();
  for (const json& start : testing_support::fake_starts(fakes.log)) {
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(start["pid"]); }))
        << start.dump();
  }
  EXPECT_EQ(server->wait(), 0) << server->log();
}

// Sends SIGTERM to a server whose agents are the fakes logging to
// `fake_log`: the server ends, saying so, and leaves no agent behind.
void sigterm_ends_the_server_and_its_agents(ServerProcess& server, const std::filesystem::path& fake_log) {
  server.terminate_politely();
  // Seconds on an idle machine (the agents' grace at most); the test's
  // patience leaves a loaded one room to end and collect a few hundred
  // agents. A hung server never ends.
  ASSERT_TRUE(server.ends_within(testing_support::kPatience)) << server.log();
  EXPECT_TRUE(server.wait_for_log("Tidewharf is shutting down.")) << server.log();
  for (const json& start : testing_support::fake_starts(fake_log)) {
    EXPECT_TRUE(testing_support::eventually([&] { return testing_support::process_ended(start["pid"]); }))
        << start.dump();
  }
  EXPECT_EQ(server.wait(), 0) << server.log();
}

// Hundreds of agents starting, waiting on the server or being ended when
// SIGTERM comes: under that churn the server's one thread must never wait
// on a child that still runs (a descriptor closed and reused in the same
// moment once made a wait for a live child look finished, and the server
// hung for good). Each round signals at another moment of the churn; every
// one ends the server well within the agents' grace and leaves no agent.
TEST(ServerProcess, SigtermEndsTheServerWhileHundredsOfAgentsStartOrEnd) {
  constexpr int kBrowsers = 8;
  constexpr int kSessionsEach = 64;
  struct Moment {
    const char* name;
    int waves;                   // browsers that come, each wave after the last one's agents opened enough
    std::size_t opened_per_wave;  // conversations its agents opened before the next step
    bool last_wave_leaves;       // its sessions are being closed as the signal comes
  };
  const Moment moments[] = {
      {"as the first agents open their conversations", 1, 1, false},
      {"with a hundred agents waiting on the server and more starting", 1, 100, false},
      {"while the browsers' sessions are being closed", 1, 100, true},
      {"while one wave of browsers leaves as the next comes", 4, 100, false},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    testing_support::FakeAgents fakes(json::array({{{"serve", {{"replies", {{"thread/resume", {{"silent", true}}}}}}}}}));
    // Two thirds of each browser's sessions start at once, the rest wait
    // for their turn.
    fakes.environment.set(kLimitsVariable, "agent_answer_timeout=60min,agent_exit_grace=2s,agents=" +
                                               std::to_string(2 * kBrowsers * kSessionsEach) +
                                               ",agent_starts_per_connection=" + std::to_string(kSessionsEach * 2 / 3));
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    std::vector<std::unique_ptr<testing_support::Browser>> wave, last_wave;
    int sessions = 0;
    for (int w = 0; w < moment.waves; ++w) {
      for (int b = 0; b < kBrowsers; ++b) {
        wave.push_back(std::make_unique<testing_support::Browser>(port));
        for (int s = 0; s < kSessionsEach; ++s) {
          char id[64];
          std::snprintf(id, sizeof id, "codex/7e1b0c2d-3a4f-4b5c-8d6e-%012d", sessions++);
          wave.back()->send("session.subscribe", {{"session_id", id}});
        }
      }
      // The wave before leaves as this one's agents start.
      last_wave.clear();
      ASSERT_TRUE(testing_support::eventually([&] {
        return testing_support::requests_read(fakes.log, "thread/resume") >= (w + 1) * moment.opened_per_wave;
      })) << server.log();
      last_wave = std::move(wave);
      wave.clear();
    }
    if (moment.last_wave_leaves) last_wave.clear();

    sigterm_ends_the_server_and_its_agents(server, fakes.log);
    EXPECT_GE(testing_support::fake_starts(fakes.log).size(), moment.waves * moment.opened_per_wave);
  }
}

// Browsers that stop reading while every agent waits on the server for its
// conversation: the agents are ended past the answer timeout and the starts
// that waited for them go ahead, round after round, until the browsers are
// closed for want of their pongs. SIGTERM after the closes ends the server and
// every agent. The pongs are awaited for twenty answer timeouts, so that the
// rounds come before the closes on a slow machine too.
TEST(ServerProcess, SigtermEndsTheServerAfterBrowsersWereClosedForWantOfPongs) {
  constexpr int kBrowsers = 4;
  constexpr int kSessionsEach = 12;
  constexpr int kStartsEach = kSessionsEach / 2;
  testing_support::FakeAgents fakes(json::array({{{"serve", {{"replies", {{"thread/resume", {{"silent", true}}}}}}}}}));
  fakes.environment.set(kLimitsVariable, "ping_interval=200ms,pong_timeout=10s,agent_answer_timeout=500ms,"
                                         "agent_exit_grace=2s,agent_starts_per_connection=" +
                                             std::to_string(kStartsEach));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  std::vector<std::unique_ptr<testing_support::Browser>> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.push_back(std::make_unique<testing_support::Browser>(port));
    // Never reads, so never answers a ping.
    browsers.back()->client.set_reads_in_background(false);
    for (int s = 0; s < kSessionsEach; ++s) {
      char id[64];
      std::snprintf(id, sizeof id, "codex/0a6f4c1e-92d3-4b7a-b5e8-%012d", b * kSessionsEach + s);
      browsers.back()->send("session.subscribe", {{"session_id", id}});
    }
  }
  // Half as many agents again as started at first: as many of the first
  // have been ended, each browser's next starts taking their turns.
  ASSERT_TRUE(testing_support::eventually([&] {
    return testing_support::fake_starts(fakes.log).size() >= static_cast<std::size_t>(kBrowsers * kStartsEach * 3 / 2);
  })) << server.log();
  ASSERT_TRUE(server.wait_for_log("without Pong.", kBrowsers, testing_support::kPatience)) << server.log();

  sigterm_ends_the_server_and_its_agents(server, fakes.log);
}

}  // namespace
}  // namespace tidewharf::server_process_test
