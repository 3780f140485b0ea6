// What one browser sets going, bounded per browser, through the real
// program: its flood of work on the blocking pool waits behind its own work,
// not another browser's, and what it has not started when it leaves never
// starts; past its bound of requests waiting, the next is refused, told of
// the bound over all browsers where that is what holds it; the agents its
// requests start, and those that delete conversations over all browsers,
// run at most their bound at once, those a person asks for ahead of the tabs
// a page reopens; a burst of subscriptions to a large document costs one
// copy of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"
#include "support/peak_memory.hpp"

namespace tidewharf::browser_bounds_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::fake_starts;
using testing_support::FakeAgents;
using testing_support::most_agents_at_once;
using testing_support::open_session;
using testing_support::OpenedSession;
using testing_support::peak_megabytes;
using testing_support::requests_read;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

// A file of `size` bytes of text in `directory`.
fs::path write_text_file(const fs::path& directory, const std::string& name, std::size_t size) {
  fs::create_directories(directory);
  std::ofstream(directory / name) << std::string(size, 'r');
  return directory / name;
}

json read_file_params(const OpenedSession& session, const fs::path& path) {
  return {{"session_id", session.session_id}, {"thread_id", session.conversation}, {"path", path.string()}};
}

// How many bytes the process has read so far, from files, pipes and sockets.
std::uint64_t bytes_read(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// What a request past a bound of `bound` requests waiting on its connection
// is told.
std::string waiting_refusal(int bound) {
  return "Too many requests are waiting on this connection: at most " + std::to_string(bound) + " may wait at once.";
}

// A server whose agents are fakes, and a browser with a Codex session opened
// in `work`, which holds a file of a megabyte to read.
struct ReadingBrowser {
  FakeAgents fakes;
  ServerProcess server{{"--port", "0"}, fakes.scratch.path};
  std::uint16_t port = server.port();
  Browser browser{port};
  fs::path work = fakes.scratch.path / "work";
  OpenedSession session = open_session(browser, "codex", work);
  fs::path file = write_text_file(work, "large.txt", 1024 * 1024);
  // The messages the browser had before any read: the session's own, until
  // it has loaded.
  std::size_t before_reads = 0;

  ReadingBrowser() {
    testing_support::read_until_loaded(browser, session.document);
    before_reads = browser.client.arrived();
  }

  // Asks for the file `count` times without waiting for the replies.
  void flood(int count) { browser.send_many("session.read_file", read_file_params(session, file), count); }
};

// Fewer than the bound of requests waiting, so that none is refused.
constexpr int kFloodedReads = 48;
static_assert(kFloodedReads < program_limit("requests_waiting"));

TEST(BrowserBounds, AnotherBrowserIsAnsweredWhileOneFloodsTheBlockingPool) {
  ReadingBrowser reading;
  ASSERT_FALSE(reading.session.session_id.empty()) << reading.server.log();
  reading.flood(kFloodedReads);
  // The first reply: the pool is busy with the flood from here on.
  json first = reading.browser.next();
  ASSERT_TRUE(result_of(first).contains("data_base64")) << first.dump().substr(0, 300);

  // The other browser's question needs the pool too (the programs are looked
  // for there). It takes its turn beside the flood, rather than waiting for
  // every read before it: its answer comes before half of the flood's.
  Browser other(reading.port);
  json agents = other.call("get_agents", json::object());
  const std::size_t flood_answered = reading.browser.client.arrived() - reading.before_reads;
  EXPECT_TRUE(result_of(agents).is_array()) << agents.dump();
  EXPECT_LT(flood_answered, static_cast<std::size_t>(kFloodedReads / 2));

  // The flood is answered in full all the same.
  for (int answered = 1; answered < kFloodedReads; ++answered) {
    json reply = reading.browser.next();
    ASSERT_TRUE(result_of(reply).contains("data_base64")) << answered << ": " << reply.dump().substr(0, 300);
  }
}

TEST(BrowserBounds, ReadsOfABrowserThatLeftAreNotStarted) {
  ReadingBrowser reading;
  ASSERT_FALSE(reading.session.session_id.empty()) << reading.server.log();
  auto leaving = std::make_unique<Browser>(reading.port);
  ASSERT_EQ(result_of(leaving->call("session.subscribe", {{"session_id", reading.session.session_id}})),
            json({{"success", true}}));
  whole_document(leaving->next(), reading.session.session_id);
  const std::uint64_t read_before = bytes_read(reading.server.pid());
  leaving->send_many("session.read_file", read_file_params(reading.session, reading.file), kFloodedReads);
  json first = leaving->next();
  ASSERT_TRUE(result_of(first).contains("data_base64")) << first.dump().substr(0, 300);
  leaving.reset();

  // Once another browser's question has been through the pool, the reads
  // that had not started when the browser left never will: they were
  // dropped, rather than run for nobody ahead of the question.
  Browser other(reading.port);
  EXPECT_TRUE(result_of(other.call("get_agents", json::object())).is_array());
  // Each read of the file reads its megabyte; what else the server read
  // meanwhile (the requests) is far less.
  const std::uint64_t files_read = (bytes_read(reading.server.pid()) - read_before) / fs::file_size(reading.file);
  EXPECT_GE(files_read, 1u);
  EXPECT_LT(files_read, static_cast<std::uint64_t>(kFloodedReads / 2));
  // The browser that stayed is served as before.
  json reply = reading.browser.call("session.read_file", read_file_params(reading.session, reading.file));
  EXPECT_TRUE(result_of(reply).contains("data_base64")) << reply.dump().substr(0, 300);
}

// Codex lists its saved conversations and never answers: every listing
// request waits.
json mute_listing() { return json::array({{{"serve", {{"replies", {{"thread/list", {{"silent", true}}}}}}}}}); }

TEST(BrowserBounds, RequestsPastTheBoundOfRequestsWaitingAreRefused) {
  FakeAgents fakes(mute_listing());
  constexpr int kWaiting = 16;
  fakes.environment.set(kLimitsVariable, "requests_waiting=" + std::to_string(kWaiting));
  // The sanitizer keeps freed blocks aside to catch their later use; the
  // peak below is to show what the server holds, not those.
  fakes.environment.set("ASAN_OPTIONS", "quarantine_size_mb=0");
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  browser.send_many("get_sessions", json::object(), kWaiting);
  // Sent once the bound is reached: answered at once, for nothing of it
  // waits.
  EXPECT_TRUE(result_of(browser.call("get_cwd", json::object())).is_string());
  const std::size_t peak_at_bound = peak_megabytes(server.pid());

  // Each further request that would wait is refused, and the server holds
  // nothing more for it. Without the bound each stayed, waiting for the
  // listing, some eight kilobytes each here.
  constexpr int kPast = 3'000;
  const json refusal = {{"code", -32000}, {"message", waiting_refusal(kWaiting)}};
  const int first_past = browser.send_many("get_sessions", json::object(), kPast);
  const int cwd = browser.send("get_cwd", json::object());
  int refused = 0;
  for (;;) {
    json message = browser.next();
    ASSERT_TRUE(message.is_object());
    if (message.value("id", json()) == cwd) break;
    ASSERT_EQ(message.value("error", json()), refusal) << message.dump();
    EXPECT_EQ(message["id"], first_past + refused);
    ++refused;
  }
  EXPECT_EQ(refused, kPast);
  const std::size_t peak = peak_megabytes(server.pid());
  EXPECT_LT(peak, peak_at_bound + 8) << "peak " << peak << " MB, " << peak_at_bound << " MB at the bound";

  // A deletion, never answered, is refused by its notification, and nobody
  // hears that it began.
  browser.send("delete_session", {{"session_id", "codex/kept"}});
  json failed = browser.next();
  EXPECT_EQ(failed, json({{"jsonrpc", "2.0"},
                          {"method", "session.delete_failed"},
                          {"params", {{"error", waiting_refusal(kWaiting)}, {"session_id", "codex/kept"}}}}));
  EXPECT_TRUE(result_of(browser.call("get_cwd", json::object())).is_string());

  // Another browser has a bound of its own: its listing waits, unrefused,
  // and the next thing it hears is the answer to what it asked next.
  Browser other(port);
  other.send("get_sessions", json::object());
  EXPECT_TRUE(result_of(other.call("get_cwd", json::object())).is_string());
}

// A Codex that answers `method` only once the test has created `release`.
json held_until(const std::string& method, const json& answer, const fs::path& release) {
  json reply = answer;
  reply["wait_for_file"] = release.string();
  return json::array({{{"serve", {{"replies", {{method, reply}}}}}}});
}

// Reads the browser's texts until `count` notifications `method` have come.
void read_notifications(Browser& browser, const std::string& method, int count) {
  for (int seen = 0; seen < count;) {
    json message = browser.next();
    ASSERT_TRUE(message.is_object());
    seen += message.value("method", "") == method;
  }
}

TEST(BrowserBounds, DeletionsRunAtMostTheBoundsOfAgentsAtOnce) {
  struct Case {
    int browsers;
    int deletions_each;
    std::size_t bound;  // the most agents at once
  };
  // One browser is held to its own bound; three together, whose own bounds
  // add up to more, to the bound over all browsers.
  constexpr std::size_t kPerBrowser = 3;
  constexpr std::size_t kAll = 5;
  const Case cases[] = {
      {1, 9, kPerBrowser},
      {3, 5, kAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browsers);
    testing_support::TemporaryDirectory scratch("tidewharf-deletions");
    const fs::path release = scratch.path / "release";
    FakeAgents fakes(held_until("thread/delete", {{"result", json::object()}}, release));
    fakes.environment.set(kLimitsVariable, "agent_starts_per_connection=" + std::to_string(kPerBrowser) +
                                               ",deleting_agents=" + std::to_string(kAll));
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    std::vector<std::unique_ptr<Browser>> browsers;
    for (int b = 0; b < c.browsers; ++b) browsers.push_back(std::make_unique<Browser>(port));
    for (int b = 0; b < c.browsers; ++b) {
      for (int d = 0; d < c.deletions_each; ++d) {
        browsers[b]->send("delete_session",
                          {{"session_id", "codex/unknown-" + std::to_string(b) + "-" + std::to_string(d)}});
      }
    }
    // The agents that may run have started and wait for the test; the
    // others wait for them.
    ASSERT_TRUE(eventually([&] { return requests_read(fakes.log, "thread/delete") >= c.bound; }))
        << requests_read(fakes.log, "thread/delete");
    std::ofstream(release.string()) << "go";
    const int all = c.browsers * c.deletions_each;
    read_notifications(*browsers[0], "session.deleted", all);
    EXPECT_EQ(fake_starts(fakes.log).size(), static_cast<std::size_t>(all));
    EXPECT_EQ(most_agents_at_once(fakes.log), static_cast<int>(c.bound));
  }
}

TEST(BrowserBounds, SubscriptionsToUnknownConversationsStartAtMostTheBoundOfAgents) {
  testing_support::TemporaryDirectory scratch("tidewharf-resumes");
  const fs::path release = scratch.path / "release";
  FakeAgents fakes(held_until("thread/resume", {{"error", {{"code", -32600}, {"message", "no rollout found"}}}},
                              release));
  constexpr int kSubscriptions = 12;
  constexpr std::size_t kStarting = 3;
  fakes.environment.set(kLimitsVariable, "requests_waiting=" + std::to_string(kSubscriptions) +
                                             ",agent_starts_per_connection=" + std::to_string(kStarting));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  // Each subscription is answered at once, and its session's start waits
  // for its turn, counted as a request waiting on the connection: past the
  // bound of those, a subscription is refused.
  for (int i = 0; i <= kSubscriptions; ++i) {
    json reply = browser.call_past_patches("session.subscribe", {{"session_id", "codex/unknown-" + std::to_string(i)}});
    if (i < kSubscriptions) {
      ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
    } else {
      EXPECT_EQ(reply.value("error", json()), json({{"code", -32000}, {"message", waiting_refusal(kSubscriptions)}}));
    }
  }
  ASSERT_TRUE(eventually([&] { return requests_read(fakes.log, "thread/resume") >= kStarting; }));
  std::ofstream(release.string()) << "go";
  // Every session's agent gets its turn.
  ASSERT_TRUE(eventually([&] { return requests_read(fakes.log, "thread/resume") >= kSubscriptions; }))
      << requests_read(fakes.log, "thread/resume");
  EXPECT_EQ(fake_starts(fakes.log).size(), static_cast<std::size_t>(kSubscriptions));
  EXPECT_EQ(most_agents_at_once(fakes.log), static_cast<int>(kStarting));
}

TEST(BrowserBounds, ARequestPastTheBoundOfRequestsWaitingIsToldTheBoundThatHoldsIt) {
  // Three subscriptions reopen sessions whose agents wait for the test:
  // their starts hold three requests waiting, three sessions and three
  // agents' places. A further request that would open a session, or start
  // an agent, where the bound over all browsers is full would not get in
  // however long it waited: that bound is named. One that opens nothing is
  // told of the requests waiting.
  struct Case {
    std::string limits;
    std::string refusal;  // of a request that would open a session
  };
  constexpr int kWaiting = 3;
  const std::string kWaitingRefusal = waiting_refusal(kWaiting);
  const std::string waiting = "requests_waiting=" + std::to_string(kWaiting) + ",agent_starts_per_connection=1";
  const Case cases[] = {
      {waiting + ",agents=3", "Too many agents are running: at most 3 may run at once."},
      {waiting + ",sessions=3", "Too many sessions are open: at most 3 may be open at once."},
      {waiting + ",agents=4", kWaitingRefusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limits);
    testing_support::TemporaryDirectory scratch("tidewharf-binding-bound");
    const fs::path release = scratch.path / "release";
    FakeAgents fakes(held_until("thread/resume", {{"error", {{"code", -32600}, {"message", "no rollout found"}}}},
                                release));
    fakes.environment.set(kLimitsVariable, c.limits);
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    Browser browser(port);
    for (int i = 0; i < kWaiting; ++i) {
      json reply = browser.call_past_patches("session.subscribe", {{"session_id", "codex/held-" + std::to_string(i)}});
      ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
    }
    const json refused = {{"code", -32000}, {"message", c.refusal}};
    EXPECT_EQ(browser.call_past_patches("session.subscribe", {{"session_id", "codex/one-more"}}).value("error", json()),
              refused);
    EXPECT_EQ(browser.call_past_patches("create_session", {{"agent_id", "codex"}, {"cwd", scratch.path.string()}})
                  .value("error", json()),
              refused);
    EXPECT_EQ(browser.call_past_patches("session.subscribe", {{"session_id", "codex/held-0"}}).value("error", json()),
              json({{"code", -32000}, {"message", kWaitingRefusal}}));
    std::ofstream(release.string()) << "go";
  }
}

TEST(BrowserBounds, StartsAPersonAsksForGoAheadOfReopenedTabsButNeverTwiceInARow) {
  // A reloaded page reopens its tabs, one agent starting at a time; the
  // first waits for the test. Meanwhile the person asks for two new
  // sessions: each goes ahead of the tabs still waiting, yet a tab starts
  // between them.
  testing_support::TemporaryDirectory scratch("tidewharf-asked-first");
  const fs::path release = scratch.path / "release";
  FakeAgents fakes(held_until("thread/resume", {{"error", {{"code", -32600}, {"message", "no rollout found"}}}},
                              release));
  // One thread of the blocking pool makes each new session's folder in
  // turn, so that the answer to a start that fails there follows the starts
  // asked for before it into their turns.
  fakes.environment.set(kLimitsVariable, "agent_starts_per_connection=1,blocking_pool_threads=1");
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  constexpr int kTabs = 4;
  for (int i = 0; i < kTabs; ++i) {
    json reply = browser.call_past_patches("session.subscribe", {{"session_id", "codex/tab-" + std::to_string(i)}});
    ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
  }
  ASSERT_TRUE(eventually([&] { return requests_read(fakes.log, "thread/resume") >= 1; }));
  const fs::path first = scratch.path / "first";
  const fs::path second = scratch.path / "second";
  std::vector<int> creating;
  for (const fs::path& work : {first, second}) {
    creating.push_back(browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}}));
  }
  const fs::path not_a_folder = scratch.path / "file";
  std::ofstream(not_a_folder) << "x";
  json probe = browser.call_past_patches("create_session", {{"agent_id", "codex"}, {"cwd", not_a_folder.string()}});
  ASSERT_EQ(probe["error"].value("message", "").rfind("Could not create the session working directory.", 0), 0u)
      << probe.dump();

  std::ofstream(release.string()) << "go";
  for (int answered = 0; answered < 2;) {
    json message = browser.next();
    ASSERT_TRUE(message.is_object());
    if (std::find(creating.begin(), creating.end(), message.value("id", -1)) == creating.end()) continue;
    EXPECT_TRUE(result_of(message).contains("session_id")) << message.dump();
    ++answered;
  }
  ASSERT_TRUE(eventually([&] { return requests_read(fakes.log, "thread/resume") >= kTabs; }));
  std::vector<std::string> started;
  for (const json& start : fake_starts(fakes.log)) {
    const std::string cwd = start.value("cwd", "");
    started.push_back(cwd == first.string() ? "first" : cwd == second.string() ? "second" : "tab");
  }
  EXPECT_EQ(started, (std::vector<std::string>{"tab", "first", "tab", "second", "tab", "tab"}));
}

TEST(BrowserBounds, ABurstOfSubscriptionsToALargeDocumentCostsOneCopyOfIt) {
  // The agent never starts: the prompts stay in the session's queue, which
  // makes the document large.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  fakes.environment.set("ASAN_OPTIONS", "quarantine_size_mb=0");
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::string session_id = "codex/large-document";
  Browser creator(port);
  ASSERT_EQ(result_of(creator.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
  whole_document(creator.next(), session_id);
  constexpr std::size_t kPrompt = 3 * 1024 * 1024;
  for (char letter : {'x', 'y', 'z'}) {
    json queued = creator.call_past_patches("session.queue_message",
                                            {{"session_id", session_id}, {"text", std::string(kPrompt, letter)}});
    ASSERT_EQ(result_of(queued), json({{"success", true}}));
  }
  constexpr std::size_t kDocumentMegabytes = 3 * kPrompt / (1024 * 1024);

  Browser burst(port);
  burst.client.accept_any_size();
  const std::size_t peak_before = peak_megabytes(server.pid());
  constexpr int kSubscriptions = 40;
  for (int i = 0; i < kSubscriptions; ++i) burst.send("session.subscribe", {{"session_id", session_id}});
  // Every subscription is answered, and the connection gets the document
  // once, whole.
  int answered = 0;
  json document;
  while (answered < kSubscriptions || document.is_null()) {
    json message = burst.next();
    ASSERT_TRUE(message.is_object());
    if (message.contains("id")) {
      EXPECT_EQ(result_of(message), json({{"success", true}})) << message.dump();
      ++answered;
      continue;
    }
    ASSERT_TRUE(document.is_null()) << "a second document";
    document = whole_document(message, session_id);
  }
  ASSERT_TRUE(document.is_object());
  ASSERT_EQ(document["queue"].size(), 3u);
  EXPECT_EQ(document["queue"][2]["text"], std::string(kPrompt, 'z'));
  EXPECT_TRUE(result_of(burst.call("get_cwd", json::object())).is_string());
  // One copy of the document and one text of it, not one each: each was
  // held until its text had been written.
  const std::size_t peak = peak_megabytes(server.pid());
  EXPECT_LT(peak, peak_before + 8 * kDocumentMegabytes) << "peak " << peak << " MB, " << peak_before << " MB before";
}

}  // namespace
}  // namespace tidewharf::browser_bounds_test
