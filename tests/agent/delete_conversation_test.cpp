/*
 * Checks the deletion of saved conversations, whose outcome is an optional text: none means
 * deleted, a text is the error. The Claude Code tests build a store in a temporary directory and
 * look at which files are left. Most tests of other agents script a fake agent and look at the
 * outcome, the request it received or whether its process has ended. Both helpers run the
 * coroutine to its end and release the shutdown watch as its last step. Shutdown can begin before
 * the deletion or in the middle of it.
 */
#include "agent/delete_conversation.hpp"

#include <gtest/gtest.h>

#include "agent/claude_store_fixture.hpp"
#include "agent/launch_fixture.hpp"
#include "runtime/shutdown_watch.hpp"
#include "support/eventually.hpp"
#include "runtime/spawn_task.hpp"
#include "support/run_async.hpp"

namespace tidewharf::delete_conversation_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::optional<std::string> delete_now(Agent agent, std::string id, bool shut_down_first = false) {
  std::optional<std::string> outcome;
  testing_support::run_async([&]() -> Task<void> {
    if (shut_down_first) shutdown_watch().send(true);
    outcome = co_await delete_conversation(agent, id);
    release_shutdown_watch();
  });
  return outcome;
}

class DeleteClaudeConversationTest : public testing_support::ClaudeStoreTest {
 protected:
  // The file is named by the ID in each project, so calls with two project names give two files of
  // one conversation. Calling it again after a deletion restores the file.
  fs::path transcript(const std::string& project_name = "p") {
    return write_transcript(project(project_name) / (std::string(kId) + ".jsonl"), {json{{"cwd", "/w"}}});
  }
};

TEST_F(DeleteClaudeConversationTest, AnyUuidFormRemovesTranscriptAndCompanion) {
  for (const char* id : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                         "{0f8fad5b-d9cb-469f-a165-70867728950e}", kId}) {
    const auto path = transcript();
    // The companion is the folder beside the transcript that bears the file's name without its
    // extension. With a file inside, it can go only if its content goes first.
    write_file(path.parent_path() / kId / "custom-title.json", "{}");
    EXPECT_EQ(delete_now(Agent::ClaudeCode, id), std::nullopt) << id;
    EXPECT_FALSE(fs::exists(path)) << id;
    EXPECT_FALSE(fs::exists(path.parent_path() / kId)) << id;
  }
  // Without a companion directory.
  const auto path = transcript();
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DeleteClaudeConversationTest, CompanionLinkIsRemovedAsALink) {
  const auto path = transcript();
  const auto target = root_ / "elsewhere";
  write_file(target / "keep.txt", "keep");
  fs::create_directory_symlink(target, path.parent_path() / kId);
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path.parent_path() / kId)));
  EXPECT_TRUE(fs::exists(target / "keep.txt"));
}

TEST_F(DeleteClaudeConversationTest, CompanionFileStopsTheDeletion) {
  const auto path = transcript();
  // A file in the companion's place is refused before anything is removed, so the transcript must
  // survive the error.
  write_file(path.parent_path() / kId, "a file");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "The Claude Code conversation companion path is not a directory.");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(DeleteClaudeConversationTest, OneFileReachedTwiceIsDeletedOnce) {
  // Through the real directory, whichever of the two names comes first.
  const auto path = transcript("real");
  write_file(path.parent_path() / kId / "custom-title.json", "{}");
  // The alias makes the search meet one transcript under two project names. Counted by path it
  // would be ambiguous, as two distinct files are.
  fs::create_directory_symlink(path.parent_path(), projects() / "alias");
  write_file(projects() / "stray-file", "x");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), std::nullopt);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path() / kId));
  EXPECT_TRUE(fs::is_symlink(projects() / "alias"));
}

TEST_F(DeleteClaudeConversationTest, NothingIsRemovedThroughALinkedProjectDirectory) {
  // The project directory is a link to a folder elsewhere that holds the
  // transcript and its companion.
  const auto outside = root_ / "elsewhere";
  const auto path = write_transcript(outside / (std::string(kId) + ".jsonl"), {json{{"cwd", "/w"}}});
  write_file(outside / kId / "custom-title.json", "{}");
  // A symbolic link cannot be made in a missing directory, and nothing else in this test creates
  // the projects directory.
  fs::create_directories(projects());
  fs::create_directory_symlink(outside, projects() / "linked");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), std::string(kLinkedProjectRefused));
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(fs::is_regular_file(outside / kId / "custom-title.json"));
}

TEST_F(DeleteClaudeConversationTest, TwoDistinctFilesAreAmbiguous) {
  const auto first = transcript("one");
  const auto second = transcript("two");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "Multiple saved files have this Claude Code conversation ID.");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(DeleteClaudeConversationTest, TranscriptNamedInAnyUuidFormIsDeletedWithItsCompanion) {
  for (const std::string stem : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5bd9cb469fa16570867728950e",
                                 "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                                 "urn:uuid:0f8fad5b-d9cb-469f-A165-70867728950e"}) {
    const auto path = write_transcript(project("p") / (stem + ".jsonl"), {json{{"cwd", "/w"}}});
    // The folder is named by the transcript's own spelling, not by the ID asked for, so the
    // companion must be found from the file's name.
    write_file(path.parent_path() / stem / "custom-title.json", "{}");
    write_file(path.parent_path() / "other.jsonl", "{}");  // not a transcript of this conversation
    EXPECT_EQ(delete_now(Agent::ClaudeCode, "0F8FAD5B-D9CB-469F-A165-70867728950E"), std::nullopt) << stem;
    EXPECT_FALSE(fs::exists(path)) << stem;
    EXPECT_FALSE(fs::exists(path.parent_path() / stem)) << stem;
    EXPECT_TRUE(fs::exists(path.parent_path() / "other.jsonl")) << stem;
  }
  // Two spellings in one project are two files of one conversation.
  const auto upper = write_transcript(project("p") / "0F8FAD5B-D9CB-469F-A165-70867728950E.jsonl", {json{{"cwd", "/w"}}});
  const auto lower = transcript();
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "Multiple saved files have this Claude Code conversation ID.");
  EXPECT_TRUE(fs::exists(upper));
  EXPECT_TRUE(fs::exists(lower));
}

TEST_F(DeleteClaudeConversationTest, ALinkedTranscriptIsRemovedAsALink) {
  // The store holds a link to a transcript kept elsewhere, beside a folder of
  // the target's name; the store's own companion folder goes with the link.
  const auto link = project("p") / (std::string(kId) + ".jsonl");
  const auto target = write_transcript(root_ / "elsewhere" / "kept.jsonl", {json{{"cwd", "/w"}}});
  // This folder is where a companion would be sought if the link were resolved first: kept.jsonl
  // gives kept.
  write_file(root_ / "elsewhere" / "kept" / "keep.txt", "keep");
  fs::create_symlink(target, link);
  write_file(project("p") / kId / "custom-title.json", "{}");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(project("p") / kId));
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "kept" / "keep.txt"));
}

// The steps build on one another in a single store: first no projects directory, then an empty
// project, later a directory under the transcript's name. The missing directory and the malformed
// ID are checked by the opening of their errors only, since a cause with its own wording follows.
TEST_F(DeleteClaudeConversationTest, LocatingFailures) {
  auto text = delete_now(Agent::ClaudeCode, kId);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("Could not read Claude Code's projects directory.: ")) << *text;

  project("empty");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "The saved Claude Code conversation was not found.");

  text = delete_now(Agent::ClaudeCode, "not-a-uuid");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("Invalid Claude Code conversation ID.: ")) << *text;

  fs::create_directories(project("p") / (std::string(kId) + ".jsonl"));
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "The saved Claude Code conversation path is not a file.");

  environment_.unset("CLAUDE_CONFIG_DIR");
  environment_.unset("HOME");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId), "Cannot locate Claude Code's saved conversations.");
}

// The first two calls run with shutdown already begun. The empty ID still gets its own error, so
// that check comes before the one for shutdown.
TEST(DeleteConversation, EmptyIdAndRefusedKinds) {
  EXPECT_EQ(delete_now(Agent::OpenCode, "", true), "The conversation ID must be nonempty.");
  EXPECT_EQ(delete_now(Agent::ClaudeCode, kId, true), "The server is shutting down.");
  EXPECT_EQ(delete_now(Agent::Gemini, "x"), "Session deletion is not implemented for this agent yet.");
}

class DeleteAgentConversationTest : public ::testing::Test {
 protected:
  // The serve step goes last, so `steps` holds what the fake does before it answers requests.
  // `replies` in `serve` maps a method to its scripted answer.
  std::optional<std::string> remove(Agent agent, const std::string& id, const json& serve,
                                    json steps = json::array(), bool shut_down_later = false) {
    steps.push_back({{"serve", serve}});
    launch.fake.script(steps);
    std::optional<std::string> outcome;
    launch.fake.run([&]() -> Task<void> {
      // The spawned lambda is a coroutine and takes the fake as a parameter, which is copied into
      // the coroutine's frame. A capture would live in the lambda object, which is gone at the end
      // of the statement while the task may still wait.
      if (shut_down_later) {
        // Shutdown begins once the fake has read the deletion request.
        spawn_task([](const testing_support::FakeAgent* fake) -> Task<void> {
          const auto asked = [fake] {
            for (auto& message : fake->received()) {
              if (message.value("method", "") == "thread/delete") return true;
            }
            return false;
          };
          // Shut down all the same when the request never comes: the test
          // then fails instead of waiting on a deletion that never ends.
          if (!co_await testing_support::until(asked)) ADD_FAILURE() << "The fake never read the deletion request.";
          // Sent only once the request was read or the wait for it has failed: sent earlier, the
          // deletion could be refused at its start and the wait for an answer would go untested.
          shutdown_watch().send(true);
        }(&launch.fake));
      }
      outcome = co_await delete_conversation(agent, id);
      release_shutdown_watch();
    });
    return outcome;
  }

  json params(const std::string& method) const { return launch.received_params(method); }

  testing_support::LaunchFixture launch;
};

TEST_F(DeleteAgentConversationTest, CodexMissingRolloutOfThisIdCountsAsDeleted) {
  // The three errors share one code, so the text must decide. It counts as deleted only when it
  // names this very thread: t-2 in the answer to a request for t-1 is an error, as is "disk full".
  auto missing = [](const std::string& text) {
    return json{{"replies", {{"thread/delete", {{"error", {{"code", -32600}, {"message", text}}}}}}}};
  };
  EXPECT_EQ(remove(Agent::Codex, "t-1", missing("no rollout found for thread id t-1")), std::nullopt);
  EXPECT_EQ(params("thread/delete"), (json{{"threadId", "t-1"}}));
  EXPECT_TRUE(launch.child_gone());
  EXPECT_EQ(remove(Agent::Codex, "t-1", missing("no rollout found for thread id t-2")),
            "no rollout found for thread id t-2");
  EXPECT_EQ(remove(Agent::Codex, "t-1", missing("disk full")), "disk full");
}

// A null result confirms nothing, an empty object does. An object with success false is a failure
// whose error text, if there is one, follows the fixed sentence.
TEST_F(DeleteAgentConversationTest, OnlyAnObjectConfirms) {
  EXPECT_EQ(remove(Agent::Copilot, "c-1", {{"replies", {{"session.delete", {{"result", nullptr}}}}}}),
            "The agent did not confirm session deletion.");
  EXPECT_EQ(remove(Agent::Copilot, "c-1", {{"replies", {{"session.delete", {{"result", json::object()}}}}}}),
            std::nullopt);
  EXPECT_EQ(params("session.delete"), (json{{"sessionId", "c-1"}}));
  // Copilot reports a deletion it could not make inside its result.
  EXPECT_EQ(remove(Agent::Copilot, "c-1",
                   {{"replies", {{"session.delete", {{"result", {{"success", false}, {"error", "Session is in use"}}}}}}}}),
            "Copilot could not delete the conversation. Session is in use");
  EXPECT_EQ(remove(Agent::Copilot, "c-1", {{"replies", {{"session.delete", {{"result", {{"success", false}}}}}}}}),
            "Copilot could not delete the conversation.");
  EXPECT_EQ(remove(Agent::Copilot, "c-1", {{"replies", {{"session.delete", {{"result", {{"success", true}}}}}}}}),
            std::nullopt);
}

TEST_F(DeleteAgentConversationTest, AcpNeedsTheDeletionCapability) {
  // Deletion is offered by an object under "delete"; the boolean true does not count, and the
  // request is then refused.
  auto initialize = [](json capabilities) {
    return json{{"result",
                 {{"protocolVersion", 1},
                  {"agentCapabilities", {{"sessionCapabilities", std::move(capabilities)}}},
                  {"authMethods", json::array()}}}};
  };
  EXPECT_EQ(remove(Agent::Antigravity, "a-1", {{"replies", {{"initialize", initialize({{"delete", true}})}}}}),
            "The agent does not support deleting saved conversations.");
  EXPECT_EQ(remove(Agent::Antigravity, "a-1",
                   {{"replies",
                     {{"initialize", initialize({{"delete", json::object()}})},
                      {"session/delete", {{"result", json::object()}}}}}}),
            std::nullopt);
  EXPECT_EQ(params("session/delete"), (json{{"sessionId", "a-1"}}));
}

// The fake takes the request and gives no answer, so shutdown is what ends the wait. The text then
// joins the shutdown error and what the process wrote to standard error, without its last line
// feed; the process must be gone as well.
TEST_F(DeleteAgentConversationTest, SilentAgentWaitsForShutdown) {
  auto text = remove(Agent::Codex, "t-1", {{"replies", {{"thread/delete", {{"silent", true}}}}}},
                     json::array({{{"stderr", "still thinking\n"}}}), true);
  EXPECT_EQ(text, "The server is shutting down.\n\nAgent diagnostics:\nstill thinking");
  EXPECT_TRUE(launch.child_gone());
}

}  // namespace
}  // namespace tidewharf::delete_conversation_test
