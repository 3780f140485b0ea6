// Agents that stop answering, through the real program: every request the
// server sends an agent and waits on ends, within the agent limit or when
// nobody waits for its answer any more, and the agent that did not answer is
// ended, unless the request only read something: then only the read fails.
// The limit counts time without a sign of work, so an agent that works is
// waited for, up to agent_work_timeout. The fake agent answers as the real
// program does, except for the requests its scenario leaves unanswered.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::silent_agents_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::call_following;
using testing_support::eventually;
using testing_support::fake_events;
using testing_support::fake_starts;
using testing_support::FakeAgents;
using testing_support::follow_until;
using testing_support::process_ended;
using testing_support::requests_read;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::TemporaryDirectory;
using testing_support::whole_document;
using testing_support::write_scenario;

// The program's limit on each answer, shortened so that the tests see it pass.
// It holds for the answers the fake does give too (a relaunch's handshake
// among them), so it leaves a sanitized agent on a busy machine room to start.
constexpr const char* kShortLimit = "agent_answer_timeout=5s";
// Longer than any test waits: only a browser's leaving can end the wait.
constexpr const char* kLongLimit = "agent_answer_timeout=60min";
// What a wait past each limit fails with: the limit in force, named.
const std::string kNoAnswer = "The agent did not answer within 5 seconds.";
const std::string kNoQuickAnswer = "The agent did not answer within 500 milliseconds.";

// The program of the dialect, except that the requests named never get an
// answer (or get `later` once the test creates `file`).
json answering_except(const std::vector<std::string>& methods, const json& later = nullptr,
                      const fs::path& file = {}) {
  json replies = json::object();
  for (const std::string& method : methods) {
    replies[method] = later.is_null() ? json{{"silent", true}} : json{{"result", later}, {"wait_for_file", file.string()}};
  }
  return json::array({{{"serve", {{"replies", replies}}}}});
}

// The fakes started in `cwd`: the short-lived agents that list and delete
// run in the server's own directory.
std::vector<json> starts_in(const fs::path& log, const fs::path& cwd) {
  std::vector<json> starts;
  for (const json& start : fake_starts(log)) {
    if (start["cwd"] == cwd.string()) starts.push_back(start);
  }
  return starts;
}

bool all_ended(const std::vector<json>& starts) {
  for (const json& start : starts) {
    if (!process_ended(start["pid"])) return false;
  }
  return true;
}

const json& main_thread(const json& document) {
  return document["threads"][document["main_thread_id"].get<std::string>()];
}

// The start of a session has failed and shows why; the session waits to be
// launched again, loading nothing.
bool shows_failed_start(const json& document) {
  const json& error = main_thread(document)["error"];
  return error.is_string() && document["can_relaunch"] == true && document["is_loading"] == false &&
         main_thread(document)["is_loading"] == false;
}

// The program in the fakes' scratch folder, where the short-lived agents that
// list and delete run.
class SilentAgents : public ::testing::Test {
 protected:
  // Starts the program with the fakes playing `scenario` (unless a
  // fake_scenario.json in their working directory says otherwise) and the
  // agent limit `limit`.
  void serve(const json& scenario, const char* limit) {
    fakes.emplace(scenario);
    fakes->environment.set(kLimitsVariable, limit);
    scratch = fakes->scratch.path;
    log = fakes->log;
    server.emplace(std::vector<std::string>{"--port", "0"}, scratch);
    port = server->port();
    ASSERT_NE(port, 0) << server->log();
  }

  // A Codex session of `browser` in `work`, its agent playing `scenario`,
  // once it has loaded.
  testing_support::OpenedSession open_loaded_codex(Browser& browser, const fs::path& work, const json& scenario) {
    write_scenario(work / "fake_scenario.json", scenario);
    testing_support::OpenedSession opened = testing_support::open_session(browser, "codex", work);
    if (!opened.session_id.empty()) testing_support::read_until_loaded(browser, opened.document);
    return opened;
  }

  std::optional<FakeAgents> fakes;
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;
  fs::path scratch;
  fs::path log;
};

TEST_F(SilentAgents, ANewClaudeCodeSessionWhoseSandboxIsNeverConfiguredShowsWhyAndEndsItsAgent) {
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({"get_settings"}), kShortLimit));
  const fs::path work = scratch / "work";

  // The browser stays: only the limit can end the start.
  Browser browser(port);
  json reply = browser.call("create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
  ASSERT_TRUE(reply.is_object()) << "create_session was not answered";
  const std::string session_id = result_of(reply).value("session_id", "");
  ASSERT_TRUE(session_id.starts_with("claude-code/")) << reply.dump();
  json document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(follow_until(browser, document, shows_failed_start));
  const std::string error = main_thread(document)["error"];
  EXPECT_NE(error.find(kNoAnswer), std::string::npos) << error;
  EXPECT_TRUE(eventually([&] { return process_ended(fakes->start_in(work)["pid"]); }));
}

TEST_F(SilentAgents, ANewSessionWhoseBrowserLeftDuringItsSandboxConfigurationEndsItsAgent) {
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({"get_settings"}), kLongLimit));
  const fs::path work = scratch / "work";
  {
    Browser browser(port);
    browser.send("create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
    ASSERT_TRUE(eventually([&] { return requests_read(log, "get_settings") == 1; }));
  }
  // Past its launch, the start waits on the sandbox's first settings read,
  // which no answer and no limit end in this test.
  EXPECT_TRUE(eventually([&] { return process_ended(fakes->start_in(work)["pid"]); }));

  Browser other(port);
  json listing = result_of(other.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) EXPECT_FALSE(entry["open"].get<bool>()) << entry.dump();
}

TEST_F(SilentAgents, AResumedClaudeCodeSessionWhoseSandboxIsNeverConfiguredStopsLoadingAndSendsItsQueueOnRelaunch) {
  const std::string conversation = "6a1f0c3e-2b4d-4e8f-9a7c-1d2e3f4a5b6c";
  const std::string session_id = "claude-code/" + conversation;
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({}), kShortLimit));
  const fs::path work = scratch / "work";
  fs::create_directories(work);
  const fs::path transcript = scratch / "claude" / "projects" / "p" / (conversation + ".jsonl");
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript) << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", conversation}, {"cwd", work.string()},
                                    {"message", {{"role", "user"}, {"content", "earlier"}}}}.dump()
                            << "\n";
  // The resumed agent runs in the transcript's directory and plays this.
  write_scenario(work / "fake_scenario.json", answering_except({"get_settings"}));

  Browser browser(port);
  EXPECT_EQ(result_of(browser.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
  json document = whole_document(browser.next(), session_id);
  json queued = call_following(browser, document, "session.queue_message", {{"session_id", session_id}, {"text", "hello"}});
  EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
  ASSERT_TRUE(follow_until(browser, document, shows_failed_start));
  const std::string error = main_thread(document)["error"];
  EXPECT_NE(error.find(kNoAnswer), std::string::npos) << error;
  ASSERT_EQ(fake_starts(log).size(), 1u);
  EXPECT_TRUE(eventually([&] { return process_ended(fake_starts(log)[0]["pid"]); }));
  ASSERT_EQ(document["queue"].size(), 1u) << document.dump();
  EXPECT_EQ(document["queue"][0]["text"], "hello");

  // An agent that answers takes the queued message on the next launch.
  write_scenario(work / "fake_scenario.json", json::array({{{"serve", json::object()}}}));
  browser.call_past_patches("session.relaunch", {{"session_id", session_id}});
  EXPECT_TRUE(eventually([&] {
    for (const json& event : fake_events(log)) {
      const json& message = event.value("message", json::object());
      if (event.value("event", "") == "received" && message.value("type", "") == "user" &&
          message.dump().find("hello") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(SilentAgents, AResumedCodexSessionWhoseLoadingRequestIsNeverAnsweredShowsWhyAndEndsItsAgent) {
  // Each is asked while the conversation opens, and its failure fails the
  // start; none has an answer.
  const std::vector<std::string> requests = {"thread/items/list", "model/list"};
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({}), kShortLimit));
  Browser browser(port);
  for (std::size_t index = 0; index < requests.size(); ++index) {
    SCOPED_TRACE(requests[index]);
    // The resumed agent runs in the server's directory.
    write_scenario(scratch / "fake_scenario.json", answering_except({requests[index]}));
    const std::string session_id = "codex/5d0c3a55-1f2b-4f2e-9a51-0c6e4f3b2a1" + std::to_string(index);
    EXPECT_EQ(result_of(browser.call_past_patches("session.subscribe", {{"session_id", session_id}})),
              json({{"success", true}}));
    json document = whole_document(browser.next(), session_id);
    ASSERT_TRUE(follow_until(browser, document, shows_failed_start));
    const std::string error = main_thread(document)["error"];
    EXPECT_NE(error.find(kNoAnswer), std::string::npos) << error;
    const auto starts = fake_starts(log);
    ASSERT_EQ(starts.size(), index + 1);
    EXPECT_TRUE(eventually([&] { return process_ended(starts.back()["pid"]); }));
    EXPECT_EQ(browser.call_past_patches("session.unsubscribe", {{"session_id", session_id}})["result"], json(nullptr));
  }
}

TEST_F(SilentAgents, ACodexDeletionThatIsNeverAnsweredFailsAndFreesTheConversation) {
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({"thread/delete"}), kShortLimit));
  const std::string session_id = "codex/0c9b8a7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";

  Browser browser(port);
  browser.client.send_text(
      json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump());
  EXPECT_EQ(browser.next(), json({{"jsonrpc", "2.0"}, {"method", "session.deleting"}, {"params", {{"session_id", session_id}}}}));
  EXPECT_EQ(browser.next(), json({{"jsonrpc", "2.0"},
                                  {"method", "session.delete_failed"},
                                  {"params", {{"error", kNoAnswer}, {"session_id", session_id}}}}));
  const auto deleters = starts_in(log, scratch);
  ASSERT_EQ(deleters.size(), 1u);
  EXPECT_TRUE(eventually([&] { return all_ended(deleters); }));
  // The conversation is no longer held by its deletion.
  EXPECT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
}

TEST_F(SilentAgents, ABurstOfListingsRunsOneListingAgentThatEndsWhenItsBrowserLeaves) {
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({}), kLongLimit));
  // Codex lists one conversation, once the test has created `answer`.
  const std::string listed = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  const fs::path answer = scratch / "answer";
  write_scenario(scratch / "fake_scenario.json",
                 answering_except({"thread/list"},
                                  {{"data", json::array({{{"id", listed}, {"cwd", "/saved"}, {"name", "Saved"}}})},
                                   {"nextCursor", nullptr}},
                                  answer));
  constexpr int kBurst = 100;

  {
    Browser browser(port);
    for (int i = 0; i < kBurst; ++i) browser.send("get_sessions", json::object());
    ASSERT_TRUE(eventually([&] { return requests_read(log, "thread/list") >= 1; }));
  }
  // Every request waited on one listing, which the browser's leaving gave
  // up: its agent ends, and no other was started meanwhile.
  EXPECT_TRUE(eventually([&] { return all_ended(starts_in(log, scratch)); }));
  EXPECT_EQ(starts_in(log, scratch).size(), 1u);

  // A listing that answers reaches every request that waited on it.
  Browser browser(port);
  for (int i = 0; i < kBurst; ++i) browser.send("get_sessions", json::object());
  ASSERT_TRUE(eventually([&] { return requests_read(log, "thread/list") >= 2; }));
  std::ofstream(answer.string()) << "";
  for (int i = 0; i < kBurst; ++i) {
    json reply = browser.next();
    EXPECT_EQ(result_of(reply)["errors"], json::array()) << reply.dump();
    EXPECT_EQ(result_of(reply)["sessions"],
              json::array({{{"can_delete", true},
                            {"cwd", "/saved"},
                            {"open", false},
                            {"session_id", "codex/" + listed},
                            {"title", "Saved"},
                            {"updated_at", nullptr}}}))
        << reply.dump();
  }
  EXPECT_TRUE(eventually([&] { return all_ended(starts_in(log, scratch)); }));
}

// A listing that began before a deletion ended may still hold the deleted
// conversation: a request after the deletion starts one of its own.
TEST_F(SilentAgents, AListingAskedForAfterADeletionDoesNotJoinOneStartedBefore) {
  json scenario = answering_except({"thread/list"});
  scenario[0]["serve"]["replies"]["thread/delete"] = {{"result", json::object()}};
  ASSERT_NO_FATAL_FAILURE(serve(scenario, kLongLimit));
  const std::string session_id = "codex/3b2a1f0e-9d8c-4b7a-8f6e-5d4c3b2a1f0e";
  Browser early(port);
  early.send("get_sessions", json::object());
  ASSERT_TRUE(eventually([&] { return requests_read(log, "thread/list") == 1; }));

  Browser browser(port);
  browser.client.send_text(
      json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump());
  EXPECT_EQ(browser.next()["method"], "session.deleting");
  EXPECT_EQ(browser.next(), json({{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", session_id}}}}));
  browser.send("get_sessions", json::object());
  EXPECT_TRUE(eventually([&] { return requests_read(log, "thread/list") == 2; }));
}

// The limit the tests below work past: short, so that working past it
// takes little time, and yet many times the pauses of an agent that reports
// its progress.
constexpr int kWorkLimitMs = 500;
constexpr const char* kWorkLimit = "agent_answer_timeout=500ms";
constexpr int kWorkMs = 3 * kWorkLimitMs;

// The longest time the fakes have logged being busy, in milliseconds.
int busy_for(const fs::path& log) {
  int longest = 0;
  for (const json& event : fake_events(log)) {
    if (event.value("event", "") == "busy") longest = std::max(longest, event.value("ms", 0));
  }
  return longest;
}

// The limit counts only time without a sign of work: an agent that computes,
// or reports its progress, for longer than the limit before it answers its
// handshake is waited for, whether it starts a session, lists the saved
// conversations or deletes one.
TEST_F(SilentAgents, AnAgentThatWorksPastTheLimitBeforeItsHandshakeIsWaitedFor) {
  struct Case {
    std::string name;
    json work;  // the step the fake plays before it answers anything
  };
  const std::vector<Case> cases = {
      {"computes", {{"busy", {{"ms", kWorkMs}}}}},
      {"reports", {{"murmur", {{"ms", kWorkMs}, {"every_ms", kWorkLimitMs / 10}}}}},
  };
  const json serving = {{"serve", {{"replies", {{"thread/delete", {{"result", json::object()}}}}}}}};
  ASSERT_NO_FATAL_FAILURE(serve(json::array({serving}), kWorkLimit));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session's agent plays the scenario of its directory, the listing's
    // and the deletion's that of the server's.
    const fs::path work = scratch / ("work-" + c.name);
    write_scenario(work / "fake_scenario.json", json::array({c.work, serving}));
    write_scenario(scratch / "fake_scenario.json", json::array({c.work, serving}));

    Browser browser(port);
    testing_support::OpenedSession opened = testing_support::open_session(browser, "codex", work);
    ASSERT_FALSE(opened.session_id.empty());
    testing_support::read_until_loaded(browser, opened.document);
    EXPECT_TRUE(opened.main_thread()["error"].is_null()) << opened.document.dump();
    EXPECT_FALSE(process_ended(fakes->start_in(work)["pid"]));

    Browser other(port);
    const json listing = result_of(other.call("get_sessions", json::object()));
    EXPECT_EQ(listing["errors"], json::array()) << listing.dump();

    const std::string deleted = "codex/4f3e2d1c-0b9a-4887-a665-5443322110f" + std::to_string(&c - cases.data());
    other.client.send_text(
        json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", deleted}}}}.dump());
    EXPECT_EQ(other.next()["method"], "session.deleting");
    EXPECT_EQ(other.next(), json({{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", deleted}}}}));
  }
}

TEST_F(SilentAgents, ANewSessionWhoseAgentWorksPastTheLimitEndsWhenItsBrowserLeaves) {
  // Works for longer than the test waits: only the browser's leaving ends it.
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"busy", {{"ms", 120000}}}}, {{"serve", json::object()}}}),
                                kWorkLimit));
  const fs::path work = scratch / "work";
  {
    Browser browser(port);
    browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    ASSERT_TRUE(eventually([&] { return fakes->start_in(work).is_object(); }));
    const int pid = fakes->start_in(work)["pid"];
    // The start goes on well past the limit while its agent works.
    ASSERT_TRUE(eventually([&] { return busy_for(log) >= 4 * kWorkLimitMs || process_ended(pid); }));
    EXPECT_GE(busy_for(log), 4 * kWorkLimitMs);
    EXPECT_FALSE(process_ended(pid));
  }
  EXPECT_TRUE(eventually([&] { return process_ended(fakes->start_in(work)["pid"]); }));
}

// A request that only reads from the agent fails alone when its answer never
// comes, as the agent's refusal of it would: the agent and its turn go on.
TEST_F(SilentAgents, ACodexReadThatIsNeverAnsweredFailsAloneAndTheAgentGoesOn) {
  // Each case opens a conversation of its own.
  auto conversation = [](std::size_t index) { return "codex-reading-thread-" + std::to_string(index); };
  const std::string picture_conversation = conversation(1);
  constexpr const char* kChild = "codex-reading-child";
  const std::string picture_thread = "/threads/" + picture_conversation;
  const std::string child = std::string("/threads/") + kChild;
  TemporaryDirectory signals{"tidewharf-unanswered-reads"};
  const fs::path picture = signals.path / "screen.png";
  std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
  const fs::path go = signals.path / "go";
  const fs::path finish = signals.path / "finish";
  auto notify = [](const std::string& method, json params) { return json{{"method", method}, {"params", std::move(params)}}; };
  auto at = [](const json& document, const std::string& pointer) { return document.value(json::json_pointer(pointer), json()); };
  const json user_message = {
      {"id", "u1"},
      {"type", "userMessage"},
      {"content", {{{"type", "text"}, {"text", "What is this?"}}, {{"type", "localImage"}, {"path", picture.string()}}}}};
  struct Case {
    std::string name;
    std::string read;  // the request left unanswered
    json later;        // what the agent says unasked, once the test creates `go`
    // The read has failed and the document shows all it will.
    std::function<bool(const json&)> settled;
  };
  const std::vector<Case> cases = {
      {"child threads at the start", "thread/list", json::array(),
       [](const json& d) { return d["is_loading"] == false && d["is_loading_threads"] == false; }},
      // A turn the agent runs: the person's message with a picture, which
      // the server asks the agent to read; the turn ends once the test says.
      {"a picture during a turn", "fs/readFile",
       {{{"wait_for_file", go.string()},
         {"send", {notify("turn/started", {{"threadId", picture_conversation}, {"turn", {{"id", "t1"}, {"status", "inProgress"}}}}),
                   notify("item/completed", {{"threadId", picture_conversation}, {"turnId", "t1"}, {"item", user_message}})}}},
        {{"wait_for_file", finish.string()},
         {"send", {notify("turn/completed", {{"threadId", picture_conversation}, {"turn", {{"id", "t1"}, {"status", "completed"}}}})}}}},
       [&](const json& d) { return at(d, picture_thread + "/messages/0/id") == "u1" && at(d, picture_thread + "/is_active") == true; }},
      // A sub-agent starts, and the server asks the agent to load its thread.
      {"a child thread", "thread/resume",
       {{{"wait_for_file", go.string()},
         {"send", {notify("thread/started", {{"thread", {{"id", kChild}, {"parentThreadId", conversation(2)}, {"name", "Scout"},
                                                         {"status", {{"type", "idle"}}}}}})}}}},
       [&](const json& d) { return at(d, child + "/is_loading") == false; }},
  };
  ASSERT_NO_FATAL_FAILURE(serve(answering_except({}), kWorkLimit));
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.name);
    std::filesystem::remove(go);
    const fs::path work = scratch / ("work-" + std::to_string(index));
    const json options = {{"codex_thread_id", conversation(index)},
                          {"replies", {{c.read, {{"silent", true}}}}},
                          {"later", c.later}};
    write_scenario(work / "fake_scenario.json", json::array({{{"serve", options}}}));
    Browser browser(port);
    testing_support::OpenedSession opened = testing_support::open_session(browser, "codex", work);
    ASSERT_FALSE(opened.session_id.empty());
    json& document = opened.document;
    const int pid = fakes->start_in(work)["pid"];
    std::ofstream(go) << "";

    // Once the agent has been quiet for the limit, the read fails, and only
    // the read.
    ASSERT_TRUE(server->wait_for_log("The agent did not answer a read.", index + 1, testing_support::kPatience));
    ASSERT_TRUE(follow_until(browser, document, c.settled));
    EXPECT_TRUE(opened.main_thread()["error"].is_null()) << document.dump();
    EXPECT_FALSE(process_ended(pid));
    if (c.read == "fs/readFile") {
      EXPECT_EQ(at(document, picture_thread + "/messages/0/images/0/src"), "") << document.dump();
      // The turn goes on to its end.
      std::ofstream(finish) << "";
      ASSERT_TRUE(follow_until(browser, document, [&](const json& d) { return at(d, picture_thread + "/is_active") == false; }));
      EXPECT_TRUE(opened.main_thread()["error"].is_null()) << document.dump();
    }
    if (c.read == "thread/resume") {
      EXPECT_EQ(at(document, child + "/error"), kNoQuickAnswer) << document.dump();
    }

    // The agent still takes a message.
    const json queued = call_following(browser, document, "session.queue_message",
                                       {{"session_id", opened.session_id}, {"text", "still there?"}});
    EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
    EXPECT_TRUE(eventually([&] { return requests_read(log, "turn/start") == index + 1; }));
    EXPECT_FALSE(process_ended(pid));
  }
}

// Agents that work on and on without answering: they count as working, and
// are waited for past the agent limit, but never past agent_work_timeout:
// a start, a deletion and a settings change end there as at the agent limit.
// A listing answers at its deadline with what the other agents listed while
// its working agent is left to finish, and a stop of a Codex turn that is
// never named ends its agent within the interrupt's limit.

// The agent limit passes many times over while the agent works; the ceiling
// ends the wait. Each is long enough for the answers the fake does give.
constexpr const char* kCeiling = "agent_answer_timeout=500ms,agent_work_timeout=4s";

// The program of the dialect, except that `method` is never answered while
// the agent works on: `work` is {"spin": true} or {"murmur_every_ms": n}.
json working_instead_of(const std::string& method, const json& work) {
  return json::array({{{"serve", {{"replies", {{method, work}}}}}}});
}

bool logged(const fs::path& log, const std::string& event) {
  for (const json& logged_event : fake_events(log)) {
    if (logged_event.value("event", "") == event) return true;
  }
  return false;
}

// Follows the session until its agent has been ended for an answer it never
// gave, and the session shows why: `unanswered`.
void follow_until_ended_unanswered(Browser& browser, json& document, const std::string& unanswered) {
  ASSERT_TRUE(follow_until(browser, document, [](const json& d) { return d["can_relaunch"] == true; }));
  const json& error = main_thread(document)["error"];
  ASSERT_TRUE(error.is_string()) << document.dump();
  EXPECT_NE(error.get<std::string>().find(unanswered), std::string::npos) << error;
}

// A notification as the server sends it to every browser.
json notification(const std::string& method, const json& params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

TEST_F(SilentAgents, ANewSessionWhoseAgentWorksWithoutAnsweringFailsAtTheCeiling) {
  struct Case {
    std::string name;
    json work;  // what the agent does in place of answering its handshake
  };
  const std::vector<Case> cases = {
      {"computes", {{"busy", {{"ms", 600'000}}}}},
      {"writes its diagnostics", {{"murmur", {{"ms", 600'000}, {"every_ms", 50}}}}},
  };
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"serve", json::object()}}}), kCeiling));
  // The browser stays: nothing but a limit can end the start.
  Browser browser(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = scratch / ("work-" + std::to_string(&c - cases.data()));
    write_scenario(work / "fake_scenario.json", json::array({c.work, {{"serve", json::object()}}}));
    const int id = browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    const json reply = browser.next();
    EXPECT_EQ(reply.value("id", json()), id) << reply.dump();
    EXPECT_EQ(reply["error"]["code"], -32000) << reply.dump();
    EXPECT_TRUE(reply["error"].value("message", "").starts_with(kNoQuickAnswer)) << reply.dump();
    ASSERT_TRUE(fakes->start_in(work).is_object());
    EXPECT_TRUE(eventually([&] { return process_ended(fakes->start_in(work)["pid"]); }));
  }
  // It worked many times the agent limit before the ceiling ended it.
  EXPECT_GE(busy_for(log), 2'000);
  // Nothing of either start stayed open.
  const json listing = result_of(browser.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) EXPECT_FALSE(entry["open"].get<bool>()) << entry.dump();
}

// With one place for a deleting agent, a deletion waits for the one before
// it to end: the one whose agent works on fails at the ceiling and leaves
// the place to the next.
TEST_F(SilentAgents, ADeletionWhoseAgentWorksOnFailsAtTheCeilingAndFreesItsPlace) {
  ASSERT_NO_FATAL_FAILURE(
      serve(working_instead_of("thread/delete", {{"spin", true}}), (std::string(kCeiling) + ",deleting_agents=1").c_str()));
  const std::string stuck = "codex/0c9b8a7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";
  const std::string next = "codex/1d0c9b8a-7f6e-4b5c-9d3e-2f1a0b9c8d7e";
  auto delete_request = [](const std::string& session_id) {
    return json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump();
  };

  Browser browser(port);
  browser.client.send_text(delete_request(stuck));
  EXPECT_EQ(browser.next(), notification("session.deleting", {{"session_id", stuck}}));
  ASSERT_TRUE(eventually([&] { return logged(log, "spinning"); }));
  // The next deleting agent answers, once it has the place.
  write_scenario(scratch / "fake_scenario.json",
                 json::array({{{"serve", {{"replies", {{"thread/delete", {{"result", json::object()}}}}}}}}}));
  browser.client.send_text(delete_request(next));
  EXPECT_EQ(browser.next(), notification("session.deleting", {{"session_id", next}}));

  const json failed = browser.next();
  EXPECT_EQ(failed["method"], "session.delete_failed") << failed.dump();
  EXPECT_EQ(failed["params"]["session_id"], stuck) << failed.dump();
  EXPECT_TRUE(failed["params"].value("error", "").starts_with(kNoQuickAnswer)) << failed.dump();
  EXPECT_EQ(browser.next(), notification("session.deleted", {{"session_id", next}}));
  const auto deleters = starts_in(log, scratch);
  ASSERT_EQ(deleters.size(), 2u);
  EXPECT_TRUE(eventually([&] { return all_ended(deleters); }));
}

// A settings change whose agent works on without confirming it fails at the
// ceiling and ends the agent, as after the agent limit: the session shows
// why, and the messages queued behind the change go to the next agent.
TEST_F(SilentAgents, ASettingsChangeWhoseAgentWorksOnFailsAtTheCeilingAndTheQueueGoesOn) {
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"serve", json::object()}}}), kCeiling));
  const fs::path work = scratch / "work";
  Browser browser(port);
  testing_support::OpenedSession opened = open_loaded_codex(browser, work, working_instead_of("thread/name/set", {{"murmur_every_ms", 50}}));
  ASSERT_FALSE(opened.session_id.empty());
  json& document = opened.document;
  const int first_agent = fakes->start_in(work)["pid"];

  for (const char* text : {"/rename Release notes", "hello"}) {
    const json queued = call_following(browser, document, "session.queue_message", {{"session_id", opened.session_id}, {"text", text}});
    EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
  }
  ASSERT_NO_FATAL_FAILURE(follow_until_ended_unanswered(browser, document, kNoQuickAnswer));
  EXPECT_TRUE(eventually([&] { return process_ended(first_agent); }));
  EXPECT_EQ(requests_read(log, "turn/start"), 0u);

  // The next agent takes the change, and then the message behind it.
  write_scenario(work / "fake_scenario.json",
                 json::array({{{"serve", {{"replies", {{"thread/name/set", {{"result", json::object()}}}}}}}}}));
  EXPECT_EQ(browser.call_past_patches("session.relaunch", {{"session_id", opened.session_id}})["result"], json(nullptr));
  EXPECT_TRUE(eventually([&] { return requests_read(log, "turn/start") == 1; }));
  EXPECT_EQ(requests_read(log, "thread/name/set"), 2u);
}

// The New-session list answers at the listing deadline with Claude Code's
// conversations and Codex's timeout, while the Codex that still works is
// left to finish: a listing asked for meanwhile gets what it lists, from
// that same agent.
TEST_F(SilentAgents, AListingAnswersAtItsDeadlineAndItsWorkingAgentFinishesForTheNext) {
  const std::string saved = "6a1f0c3e-2b4d-4e8f-9a7c-1d2e3f4a5b6c";
  const std::string listed = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"serve", json::object()}}}), "listing_timeout=5s"));
  const fs::path transcript = scratch / "claude" / "projects" / "p" / (saved + ".jsonl");
  fs::create_directories(transcript.parent_path());
  std::ofstream(transcript) << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", saved}, {"cwd", "/claude-work"},
                                    {"message", {{"role", "user"}, {"content", "earlier"}}}}.dump()
                            << "\n";
  // Codex indexes until the test says, then lists one conversation.
  const fs::path indexed = scratch / "indexed";
  const json page = {{"data", json::array({{{"id", listed}, {"cwd", "/codex-work"}, {"name", "Saved"}}})},
                     {"nextCursor", nullptr}};
  write_scenario(scratch / "fake_scenario.json",
                 json::array({{{"busy", {{"until_file", indexed.string()}}}},
                              {{"serve", {{"replies", {{"thread/list", {{"result", page}}}}}}}}}));
  auto saved_ids = [](const json& reply) {
    std::vector<std::string> ids;
    const json result = result_of(reply);
    for (const json& entry : result["sessions"]) ids.push_back(entry["session_id"]);
    return ids;
  };

  Browser browser(port);
  const json first = browser.call("get_sessions", json::object());
  EXPECT_EQ(result_of(first)["errors"], json::array({"codex: Listing conversations timed out after 5 seconds."}))
      << first.dump();
  EXPECT_EQ(saved_ids(first), std::vector<std::string>{"claude-code/" + saved}) << first.dump();
  const auto listers = starts_in(log, scratch);
  ASSERT_EQ(listers.size(), 1u);
  EXPECT_FALSE(process_ended(listers[0]["pid"]));

  const int id = browser.send("get_sessions", json::object());
  std::ofstream(indexed) << "";
  const json second = browser.next();
  EXPECT_EQ(second.value("id", json()), id) << second.dump();
  EXPECT_EQ(result_of(second)["errors"], json::array()) << second.dump();
  EXPECT_EQ(saved_ids(second), (std::vector<std::string>{"claude-code/" + saved, "codex/" + listed})) << second.dump();
  EXPECT_EQ(starts_in(log, scratch).size(), 1u);
  EXPECT_TRUE(eventually([&] { return all_ended(starts_in(log, scratch)); }));
}

TEST_F(SilentAgents, AListingAgentLeftToWorkEndsAtTheCeiling) {
  ASSERT_NO_FATAL_FAILURE(
      serve(json::array({{{"busy", {{"ms", 600'000}}}}}), "listing_timeout=1s,agent_work_timeout=4s"));
  Browser browser(port);
  const json reply = browser.call("get_sessions", json::object());
  EXPECT_EQ(result_of(reply)["errors"], json::array({"codex: Listing conversations timed out after 1 second."}))
      << reply.dump();
  const auto listers = starts_in(log, scratch);
  ASSERT_EQ(listers.size(), 1u);
  EXPECT_TRUE(eventually([&] { return all_ended(listers); }));
}

// A listing left to its working agent serves the requests that come while it
// works; once a deletion has made every request start a listing of its own,
// it serves nobody, and it is given up rather than left to index beside the
// next one.
TEST_F(SilentAgents, AListingAgentLeftToWorkIsGivenUpOnceADeletionLeavesItToNobody) {
  // The agent counts as working on the least use of the processor, so that
  // only the deletion, not a moment of a loaded machine, can end it.
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"busy", {{"ms", 600'000}}}}}),
                                "listing_timeout=1s,agent_working_processor_time=1ms"));
  Browser browser(port);
  const json reply = browser.call("get_sessions", json::object());
  EXPECT_EQ(result_of(reply)["errors"], json::array({"codex: Listing conversations timed out after 1 second."})) << reply.dump();
  const auto listers = starts_in(log, scratch);
  ASSERT_EQ(listers.size(), 1u);
  EXPECT_FALSE(process_ended(listers[0]["pid"]));

  // The agent that deletes answers at once.
  write_scenario(scratch / "fake_scenario.json",
                 json::array({{{"serve", {{"replies", {{"thread/delete", {{"result", json::object()}}}}}}}}}));
  const std::string session_id = "codex/3b2a1f0e-9d8c-4b7a-8f6e-5d4c3b2a1f0e";
  browser.client.send_text(
      json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump());
  EXPECT_EQ(browser.next()["method"], "session.deleting");
  EXPECT_EQ(browser.next()["method"], "session.deleted");
  EXPECT_TRUE(eventually([&] { return process_ended(listers[0]["pid"]); }));
}

// Codex names the turn that a message or a compaction starts in its answer
// to the start, or as the turn starts, and its interrupt needs that name. A
// stop of a turn it has not named is sent once it names one; a Codex that
// works on and names none is ended within the interrupt's limit, whichever
// way the turn was left unnamed.
TEST_F(SilentAgents, AStopOfACodexTurnThatIsNeverNamedEndsTheAgent) {
  struct Case {
    std::string name;
    // The agent's options beside its thread, given the thread's id and a
    // file that the test creates once the session has loaded.
    std::function<json(const std::string& thread, const fs::path& file)> options;
    // What the browser queues to set the agent to work, if anything.
    std::optional<std::string> queued;
    // Whether the agent works on without answering (it says "spinning").
    bool spins = false;
  };
  const auto working_on = [](const std::string& method) {
    return [method](const std::string&, const fs::path&) { return json{{"replies", {{method, {{"spin", true}}}}}}; };
  };
  const std::vector<Case> cases = {
      {"a message whose start Codex works on without answering", working_on("turn/start"), "hello", true},
      {"a compaction whose start Codex works on without answering", working_on("thread/compact/start"), "/compact",
       true},
      // The title that follows the answer shows that the answer was taken.
      {"a compaction answered without a turn that never starts",
       [](const std::string& thread, const fs::path&) {
         const json title = {{"method", "thread/name/updated"},
                             {"params", {{"threadId", thread}, {"threadName", "answered"}}}};
         return json{{"replies", {{"thread/compact/start", {{"result", json::object()}}}}},
                     {"after", {{"thread/compact/start", {title}}}}};
       },
       "/compact"},
      {"work that Codex reports on its own, naming no turn",
       [](const std::string& thread, const fs::path& file) {
         const json active = {{"method", "thread/status/changed"},
                              {"params", {{"threadId", thread}, {"status", {{"type", "active"}}}}}};
         return json{{"later", {{{"wait_for_file", file.string()}, {"send", {active}}}}}};
       },
       std::nullopt},
  };
  ASSERT_NO_FATAL_FAILURE(serve(json::array({{{"serve", json::object()}}}), "agent_answer_timeout=1s"));
  const auto spinning = [&] {
    const auto events = fake_events(log);
    return std::count_if(events.begin(), events.end(), [](const json& e) { return e.value("event", "") == "spinning"; });
  };
  std::ptrdiff_t spun = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path work = scratch / ("work-" + std::to_string(i));
    const std::string thread = "thread-never-named-" + std::to_string(i);
    const fs::path file = scratch / ("go-" + std::to_string(i));
    json options = c.options(thread, file);
    options["codex_thread_id"] = thread;
    Browser browser(port);
    testing_support::OpenedSession opened = open_loaded_codex(browser, work, json::array({{{"serve", options}}}));
    ASSERT_FALSE(opened.session_id.empty());
    json& document = opened.document;
    const int agent = fakes->start_in(work)["pid"];

    if (c.queued) {
      const json queued = call_following(browser, document, "session.queue_message",
                                         {{"session_id", opened.session_id}, {"text", *c.queued}});
      EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
    }
    std::ofstream(file) << "";
    const bool answered = options.contains("after");
    ASSERT_TRUE(follow_until(browser, document, [&](const json& d) {
      return main_thread(d)["can_stop"] == true && (!answered || d["title"] == "answered");
    })) << document.dump();
    if (c.spins) {
      ASSERT_TRUE(eventually([&] { return spinning() > spun; }));
    }
    spun = spinning();
    EXPECT_EQ(call_following(browser, document, "session.stop", {{"session_id", opened.session_id}})["result"], json(nullptr));
    ASSERT_NO_FATAL_FAILURE(follow_until_ended_unanswered(browser, document, "The agent did not answer within 1 second."));
    EXPECT_TRUE(eventually([&] { return process_ended(agent); }));
  }
  EXPECT_EQ(requests_read(log, "turn/interrupt"), 0u);
}

}  // namespace
}  // namespace tidewharf::silent_agents_test
