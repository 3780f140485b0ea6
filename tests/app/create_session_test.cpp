// create_session through the real program: the working directories that it
// refuses, with the reply the browser gets, and no agent started for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::fake_starts;
using testing_support::FakeAgents;
using testing_support::ServerProcess;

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

}  // namespace
}  // namespace tidewharf
