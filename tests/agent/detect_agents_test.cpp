// Finding the agent programs over real temporary directories.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_traits.hpp"
#include "agent/detect_agents.hpp"
#include "support/run_async.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::detect_agents_test {
namespace {

namespace fs = std::filesystem;
using testing_support::run_async;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryDirectory;

// Every test starts from the same state: a fresh directory tree, no override set and an empty
// PATH, so agents installed on the host can't change a result.
class DetectAgents : public ::testing::Test {
 protected:
  DetectAgents() {
    for (Agent agent : kAllAgents) environment_.unset(std::string(agent_traits(agent).override_variable));
    environment_.set("PATH", "");
  }
  // Runs before the members are destroyed, so the directory still exists when the process steps
  // out of it. The error_code overload keeps a failed change from throwing out of a destructor.
  ~DetectAgents() override {
    std::error_code ignored;
    // Out of the directory before it goes.
    fs::current_path(saved_directory_, ignored);
  }

  fs::path directory(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  static fs::path program(const fs::path& path, bool runnable = true) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    // Without any execute bit the file exists and can be read, but the host would refuse to run
    // it.
    fs::permissions(path, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }
  static std::vector<Agent> detect() {
    return run_async([]() -> Task<std::vector<Agent>> { co_return co_await detect_agents(); });
  }

  TemporaryDirectory scratch_{"tidewharf-detect"};
  // Built from scratch_, so it has to stay declared after it: members are initialised in
  // declaration order.
  const fs::path root_ = scratch_.path;
  fs::path saved_directory_ = fs::current_path();
  ScopedEnvironment environment_;
};

TEST_F(DetectAgents, BothFoundInKindOrderWhateverThePathOrder) {
  program(directory("first") / "codex");
  program(directory("second") / "claude");
  environment_.set("PATH", (root_ / "first").string() + ":" + (root_ / "second").string());
  // PATH reaches codex first and claude second, yet ClaudeCode leads the result, so the order
  // can't come from the search.
  EXPECT_EQ(detect(), (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex}));
}

TEST_F(DetectAgents, NothingFoundIsAnEmptyList) {
  directory("empty");
  environment_.set("PATH", (root_ / "empty").string());
  EXPECT_TRUE(detect().empty());
  // An unset PATH is a different state from an empty or fruitless one, and must give an empty list
  // as well.
  environment_.unset("PATH");
  EXPECT_TRUE(detect().empty());
}

TEST_F(DetectAgents, WhatDoesNotCount) {
  // A directory named like the program, a file the host would not run, an
  // empty override (the PATH directories then hold no file of that name) and
  // the kinds that are never probed.
  fs::create_directories(directory("bin") / "claude");
  program(root_ / "bin" / "codex", /*runnable=*/false);
  program(root_ / "bin" / "copilot");
  program(root_ / "bin" / "agy_acp_server.exe");
  environment_.set("PATH", (root_ / "bin").string());
  EXPECT_TRUE(detect().empty());

  // The bin directory stays first in PATH, so the search has to pass over its directory named
  // claude and go on to the next entry.
  program(root_ / "other" / "claude");
  environment_.set("PATH", (root_ / "bin").string() + ":" + (root_ / "other").string());
  EXPECT_EQ(detect(), std::vector<Agent>{Agent::ClaudeCode});
  environment_.set("TIDEWHARF_CLAUDE", "");
  EXPECT_TRUE(detect().empty());
}

TEST_F(DetectAgents, OverrideIsTheOnlyCandidate) {
  program(directory("bin") / "codex");
  auto custom = program(root_ / "tools" / "codex-dev");
  environment_.set("PATH", (root_ / "bin").string());
  environment_.set("TIDEWHARF_CODEX", (root_ / "tools" / "missing").string());
  EXPECT_TRUE(detect().empty()) << "PATH must not be read when the override names a location";
  // The missing location stays the single candidate: existence is no condition for being listed.
  EXPECT_EQ(agent_program_candidates(Agent::Codex), std::vector<std::string>{(root_ / "tools" / "missing").string()});

  environment_.set("TIDEWHARF_CODEX", custom.string());
  EXPECT_EQ(detect(), std::vector<Agent>{Agent::Codex});
}

TEST_F(DetectAgents, RelativeOverrideAndEmptyPathEntryUseTheCurrentDirectory) {
  program(root_ / "bin" / "claude");
  program(root_ / "codex");
  fs::current_path(root_);
  environment_.set("TIDEWHARF_CLAUDE", "bin/claude");
  // Splits into three entries, the last two empty. An empty entry means the current directory,
  // where codex was just created.
  environment_.set("PATH", "/nonexistent-tidewharf::");
  EXPECT_EQ(detect(), (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex}));
  // The relative override comes back joined to the current directory.
  EXPECT_EQ(resolve_agent_program(Agent::ClaudeCode), root_ / "bin" / "claude");
}

TEST(AgentProgram, OverrideIsReadAtEveryCallAndTakenAsItIs) {
  ScopedEnvironment environment;
  environment.unset("TIDEWHARF_GEMINI");
  EXPECT_EQ(agent_program(Agent::Gemini), fs::path("gemini"));
  // The spaces have to survive, as they may belong to a real file name.
  environment.set("TIDEWHARF_GEMINI", " spaced name ");
  EXPECT_EQ(agent_program(Agent::Gemini), fs::path(" spaced name "));
  environment.unset("TIDEWHARF_ANTIGRAVITY");
  EXPECT_EQ(agent_program(Agent::Antigravity), fs::path("agy_acp_server.exe"));
}

}  // namespace
}  // namespace tidewharf::detect_agents_test
