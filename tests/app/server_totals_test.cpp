// What all browsers and sessions add up to, bounded in total, through the
// real program: the sessions open at once, the agents running at once
// whatever started them, and the messages waiting in all sessions' queues.
// Past each bound the next is refused with a clear error, and the room comes
// back once one has ended.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::server_totals_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::FakeAgents;
using testing_support::follow_until;
using testing_support::most_agents_at_once;
using testing_support::open_session;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::TemporaryDirectory;
using testing_support::whole_document;

const json kSubscribed = {{"success", true}};

// The program, its agents the fakes playing `scenario`, with `limits` in
// force.
struct Served {
  Served(const json& scenario, const std::string& limits) : fakes(scenario) {
    fakes.environment.set(kLimitsVariable, limits);
    server.emplace(std::vector<std::string>{"--port", "0"}, fakes.scratch.path);
    port = server->port();
  }

  FakeAgents fakes;
  std::optional<ServerProcess> server;
  std::uint16_t port = 0;
};

// A request without an id, which nothing answers.
void notify(Browser& browser, const std::string& method, const json& params) {
  browser.client.send_text(json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump());
}

json refusal(const std::string& message) { return {{"code", -32000}, {"message", message}}; }

json subscribe(Browser& browser, const std::string& session_id) {
  return browser.call_past_patches("session.subscribe", {{"session_id", session_id}});
}

// The next message that is not a patch of a session the browser watches.
json next_besides_patches(Browser& browser) {
  for (;;) {
    json message = browser.next();
    if (!message.is_object() || message.value("method", "") != "session.patch") return message;
  }
}

json create(Browser& browser, const fs::path& work) {
  return browser.call_past_patches("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
}

TEST(ServerTotals, SessionsPastTheBoundAreRefusedANewOneCountingFromItsRequest) {
  TemporaryDirectory signals("tidewharf-sessions-bound");
  const fs::path release = signals.path / "release";
  // Every agent waits for the test before it answers anything: a new
  // session stays starting, outside the table, until then.
  Served served(json::array({{{"wait_for_file", release.string()}}, {{"serve", json::object()}}}),
                "sessions=3,idle_close_delay=50ms");
  ASSERT_NE(served.port, 0) << served.server->log();
  const FakeAgents& fakes = served.fakes;
  Browser first(served.port);
  Browser second(served.port);
  const json refused = refusal("Too many sessions are open: at most 3 may be open at once.");

  for (const std::string id : {"codex/one", "codex/two"}) EXPECT_EQ(result_of(subscribe(first, id)), kSubscribed);
  const fs::path work = fakes.scratch.path / "work";
  const int creating = second.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
  ASSERT_TRUE(eventually([&] { return fakes.start_in(work).is_object(); }));

  // The third place is the new session's, from its request on.
  EXPECT_EQ(subscribe(first, "codex/three").value("error", json()), refused);
  EXPECT_EQ(create(first, fakes.scratch.path / "refused").value("error", json()), refused);
  EXPECT_FALSE(fs::exists(fakes.scratch.path / "refused"));
  // A session that is open takes any number of browsers.
  EXPECT_EQ(result_of(subscribe(second, "codex/one")), kSubscribed);

  std::ofstream(release) << "go";
  for (;;) {
    json message = second.next();
    ASSERT_TRUE(message.is_object());
    if (message.value("id", json()) != creating) continue;
    EXPECT_TRUE(result_of(message).value("session_id", "").starts_with("codex/")) << message.dump();
    break;
  }

  // A session that has closed gives its place back.
  EXPECT_EQ(subscribe(first, "codex/three").value("error", json()), refused);
  notify(first, "session.unsubscribe", {{"session_id", "codex/two"}});
  EXPECT_TRUE(eventually([&] { return result_of(subscribe(first, "codex/three")) == kSubscribed; }));
}

TEST(ServerTotals, AgentsPastTheBoundAreRefusedWhateverStartsThemUntilOneHasEnded) {
  Served served(json::array({{{"serve", json::object()}}}), "agents=2,idle_close_delay=50ms");
  ASSERT_NE(served.port, 0) << served.server->log();
  const FakeAgents& fakes = served.fakes;
  Browser first(served.port);
  Browser second(served.port);
  const std::string too_many = "Too many agents are running: at most 2 may run at once.";

  auto kept = open_session(first, "codex", fakes.scratch.path / "kept");
  ASSERT_FALSE(kept.session_id.empty());
  testing_support::read_until_loaded(first, kept.document);
  auto leaving = open_session(first, "codex", fakes.scratch.path / "leaving");
  ASSERT_FALSE(leaving.session_id.empty());
  testing_support::read_until_loaded(first, leaving.document);

  // A new session.
  EXPECT_EQ(create(second, fakes.scratch.path / "refused").value("error", json()), refusal(too_many));
  // A session opened by a subscription shows why its agent did not start.
  ASSERT_EQ(result_of(subscribe(second, "codex/reopened")), kSubscribed);
  json reopened = whole_document(second.next(), "codex/reopened");
  ASSERT_TRUE(follow_until(second, reopened, [](const json& document) {
    return document["threads"]["reopened"]["error"].is_string();
  }));
  EXPECT_EQ(reopened["threads"]["reopened"]["error"], "The agent process failed. " + too_many);
  // Codex's listing, which its agent makes; Claude Code's reads its files.
  EXPECT_EQ(result_of(second.call_past_patches("get_sessions", json::object()))["errors"],
            json::array({"codex: " + too_many}));
  // A deletion.
  notify(second, "delete_session", {{"session_id", "codex/saved"}});
  EXPECT_EQ(next_besides_patches(second).value("method", ""), "session.deleting");
  EXPECT_EQ(next_besides_patches(second), json({{"jsonrpc", "2.0"},
                                 {"method", "session.delete_failed"},
                                 {"params", {{"error", too_many}, {"session_id", "codex/saved"}}}}));

  // Once a session has closed and its agent has ended, a new one starts.
  notify(first, "session.unsubscribe", {{"session_id", leaving.session_id}});
  EXPECT_TRUE(eventually([&] { return create(second, fakes.scratch.path / "after").contains("result"); }));
  EXPECT_EQ(most_agents_at_once(fakes.log), 2);
}

// A message queued in `session_id`: the reply, and the id of the entry when
// it was taken (from the patch that came before the reply).
struct Queued {
  json reply;
  std::string entry;
};

Queued queue_text(Browser& browser, const std::string& session_id, const std::string& text) {
  const int id = browser.send("session.queue_message", {{"session_id", session_id}, {"text", text}});
  Queued queued;
  for (;;) {
    json message = browser.next();
    if (!message.is_object() || message.value("id", json()) == id) {
      queued.reply = std::move(message);
      return queued;
    }
    for (const json& operation : message["params"]["patch"]) {
      if (operation.value("path", "") == "/queue/-") queued.entry = operation["value"].value("id", "");
    }
  }
}

TEST(ServerTotals, MessagesPastTheBoundOfAllQueuesAreRefusedBeforeAnythingChanges) {
  // The agents never start: every message stays in its session's queue.
  Served served(json::array({{{"hang", true}}}), "queue_bytes=64KiB,all_queue_bytes=96KiB,idle_close_delay=50ms");
  ASSERT_NE(served.port, 0) << served.server->log();
  Browser browser(served.port);
  Browser leaving(served.port);
  for (const std::string id : {"codex/a", "codex/c"}) {
    ASSERT_EQ(result_of(subscribe(browser, id)), kSubscribed);
    whole_document(browser.next(), id);
  }
  ASSERT_EQ(result_of(subscribe(leaving, "codex/b")), kSubscribed);
  whole_document(leaving.next(), "codex/b");
  const std::string part(32 * 1024, 'q');
  const json taken = kSubscribed;
  const json refused = refusal("The message does not fit in the queues of all sessions, which hold at most 96 KiB of messages together.");

  const Queued first = queue_text(browser, "codex/a", part);
  EXPECT_EQ(result_of(first.reply), taken);
  EXPECT_EQ(result_of(queue_text(browser, "codex/a", part).reply), taken);
  EXPECT_EQ(result_of(queue_text(leaving, "codex/b", part).reply), taken);
  // Each queue has room of its own; all of them together have none, not
  // even for a short text. The reply is the next thing the browser hears:
  // nothing was published.
  for (const auto& [session_id, text] : {std::pair<std::string, std::string>{"codex/b", part}, {"codex/c", part},
                                         {"codex/c", "short"}}) {
    SCOPED_TRACE(session_id + " " + std::to_string(text.size()));
    Browser& sender = session_id == "codex/b" ? leaving : browser;
    const json reply = sender.call("session.queue_message", {{"session_id", session_id}, {"text", text}});
    EXPECT_EQ(reply.value("error", json()), refused) << reply.dump().substr(0, 300);
  }

  // A withdrawn entry gives its room back, and so does a session that closed.
  ASSERT_FALSE(first.entry.empty());
  EXPECT_TRUE(browser.call_past_patches("session.unqueue_message", {{"session_id", "codex/a"}, {"queue_id", first.entry}})
                  .contains("result"));
  EXPECT_EQ(result_of(queue_text(browser, "codex/c", part).reply), taken);
  EXPECT_EQ(browser.call("session.queue_message", {{"session_id", "codex/c"}, {"text", part}}).value("error", json()),
            refused);
  EXPECT_EQ(browser.call("session.queue_message", {{"session_id", "codex/c"}, {"text", "short"}}).value("error", json()),
            refused);
  leaving.client.close();
  EXPECT_TRUE(eventually([&] { return result_of(queue_text(browser, "codex/c", "short").reply) == taken; }));
}

}  // namespace
}  // namespace tidewharf::server_totals_test
