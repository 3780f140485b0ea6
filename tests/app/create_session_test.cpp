// create_session through the real program: the working directories that it
// refuses, with the reply the browser gets, and no agent started for them;
// and a conversation that a session already holds, which a second agent may
// name: one id is one session.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::create_session_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::fake_starts;
using testing_support::FakeAgents;
using testing_support::process_ended;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

TEST(CreateSession, RefusedWorkingDirectoriesStartNoAgent) {
  FakeAgents fakes;
  const fs::path scratch = fakes.scratch.path;
  std::ofstream(scratch / "plain-file") << "not a directory";
  struct Case {
    std::string cwd;
    std::string error;
    fs::path not_created;  // what the system would have made of the text
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {(scratch / "before").string() + "\0after"s,
       "Could not create the session working directory.: Invalid argument", scratch / "before"},
      {(scratch / "ends-in-zero").string() + "\0"s,
       "Could not create the session working directory.: Invalid argument", scratch / "ends-in-zero"},
      {"relative\0name"s, "Could not create the session working directory.: Invalid argument",
       scratch / "relative"},
      {(scratch / "plain-file" / "below").string(),
       "Could not create the session working directory.: Not a directory", scratch / "plain-file" / "below"},
  };
  ServerProcess server({"--port", "0"}, scratch);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  for (const std::string agent : {"claude-code", "codex"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(agent + " " + json(c.cwd).dump());
      json reply = browser.call("create_session", {{"agent_id", agent}, {"cwd", c.cwd}});
      EXPECT_EQ(reply.value("error", json()), json({{"code", -32000}, {"message", c.error}})) << reply.dump();
      EXPECT_FALSE(fs::exists(c.not_created));
    }
  }
  EXPECT_EQ(fake_starts(fakes.log), std::vector<json>{});
}

TEST(CreateSession, ASecondSessionOfAnOpenConversationIsRefusedAndItsAgentEnded) {
  // Both agents open the same Codex thread; the creations race.
  const std::string session_id = "codex/shared-thread";
  FakeAgents fakes(json::array({{{"serve", {{"codex_thread_id", "shared-thread"}}}}}));
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const fs::path works[] = {fakes.scratch.path / "first", fakes.scratch.path / "second"};
  std::deque<Browser> creators;
  for (int i = 0; i < 2; ++i) creators.emplace_back(port).send("create_session", {{"agent_id", "codex"}, {"cwd", works[i].string()}});
  const json replies[] = {creators[0].next(), creators[1].next()};

  // The first agent to be ready keeps the id; the other creation is refused.
  const int kept = replies[0].contains("result") ? 0 : 1;
  const int refused = 1 - kept;
  ASSERT_EQ(result_of(replies[kept]), json({{"session_id", session_id}})) << replies[kept].dump();
  EXPECT_EQ(replies[refused].value("error", json()),
            json({{"code", -32000}, {"message", "The agent opened a conversation that is already open in another session."}}))
      << replies[refused].dump();
  const json kept_start = fakes.start_in(works[kept]);
  const json refused_start = fakes.start_in(works[refused]);
  ASSERT_TRUE(kept_start.is_object() && refused_start.is_object());
  EXPECT_TRUE(eventually([&] { return process_ended(refused_start["pid"]); }));
  EXPECT_FALSE(process_ended(kept_start["pid"]));

  // The one session is the kept agent's, whoever asks.
  Browser watcher(port);
  std::vector<json> listed;
  const json listing = result_of(watcher.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) {
    if (entry["session_id"] == session_id) listed.push_back(entry);
  }
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cwd"], works[kept].string());
  EXPECT_EQ(listed[0]["open"], true);
  EXPECT_EQ(result_of(watcher.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
  const json document = whole_document(watcher.next(), session_id);
  EXPECT_EQ(document["threads"]["shared-thread"]["cwd"], works[kept].string());
}

}  // namespace
}  // namespace tidewharf::create_session_test
