// Whole flows of a real agent behind the real server, as a browser drives
// them over its WebSocket: a prompt and its streamed answer, a tool call
// that waits for the user's approval, the settings commands, a stop in the
// middle of a turn, and a session that idles out, is listed as saved, opens
// again with its history and is deleted.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/test_server.hpp"
#include "peers/peer_world.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::flows_test {
namespace {

using namespace testing_support;

// One agent's session in a fresh directory of a world of its own, opened by
// a browser through the real server.
class RealAgentFlows : public testing::TestWithParam<std::string> {
 protected:
  const std::string agent = GetParam();
  PeerWorld world;
  fs::path work;
  std::optional<Browser> browser;
  std::optional<OpenSession> session;

  // Starts the server and opens the session in the directory `name`.
  bool open(const std::string& name) {
    if (!world.start_server()) return false;
    work = world.fresh_directory(name);
    browser.emplace(world.port);
    session.emplace(*browser, agent, work);
    if (!session->document.is_object()) ADD_FAILURE() << world.server->log();
    return session->document.is_object();
  }
};

class RealAgentControls : public RealAgentFlows {};
class RealCodexControls : public RealAgentFlows {};

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

TEST_P(RealAgentFlows, PromptStreamsTheModelsAnswerIntoTheDocument) {
  ASSERT_TRUE(open("prompt"));
  const std::string prompt = "hello from " + agent;
  session->prompt(prompt);
  ASSERT_TRUE(session->shows("Fake answer: " + prompt)) << frames(session->seen);
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
  // The answer came in more than one piece, each appended as it streamed.
  std::size_t appends = 0;
  for (const json& note : session->seen) {
    if (note.value("method", "") != "session.patch") continue;
    for (const json& op : note["params"]["patch"]) appends += op.value("op", "") == "append";
  }
  EXPECT_GT(appends, 1u) << frames(session->seen);
  // The model was asked with the prompt.
  bool asked = false;
  for (const json& request : world.api.requests()) asked |= request["body"].dump().find(prompt) != std::string::npos;
  EXPECT_TRUE(asked);
}

// The message of the main thread that waits for the user's approval.
json awaiting_approval(OpenSession& session) {
  json found;
  patch_until(session.browser, session.document, session.seen, [&](json&) {
    for (const json& message : session.thread()["messages"]) {
      if (message.value("needs_approval", false)) found = message;
    }
    return found.is_object();
  });
  return found;
}

// A tool call that writes made.txt into the working directory asks for
// approval first (Codex's model asks to run its shell command outside the
// sandbox, which keeps the directory read-only); the answer is `allow`.
// False when no approval was asked.
bool answer_a_file_write(OpenSession& session, const fs::path& work, bool allow) {
  session.prompt("[[write: made.txt: hello file]]");
  json asking = awaiting_approval(session);
  EXPECT_TRUE(asking.is_object()) << frames(session.seen);
  if (!asking.is_object()) return false;
  EXPECT_FALSE(fs::exists(work / "made.txt"));
  json reply = session.call("session.tool_respond", {{"session_id", session.session_id},
                                                     {"thread_id", session.conversation},
                                                     {"message_id", asking["id"]},
                                                     {"allow", allow}});
  EXPECT_EQ(reply.value("error", json()), json()) << reply.dump();
  return true;
}

TEST_P(RealAgentControls, ToolCallRunsWhenAllowed) {
  ASSERT_TRUE(open("allow"));
  ASSERT_TRUE(answer_a_file_write(*session, work, true));
  EXPECT_TRUE(session->shows("Fake answer after the tool")) << frames(session->seen);
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
  EXPECT_TRUE(fs::exists(work / "made.txt"));
}

TEST_P(RealAgentControls, ToolCallDoesNotRunWhenDenied) {
  ASSERT_TRUE(open("deny"));
  ASSERT_TRUE(answer_a_file_write(*session, work, false));
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
  EXPECT_FALSE(fs::exists(work / "made.txt"));
  // The tool shows as rejected, and the model never got a result to answer.
  bool rejected = false;
  for (const json& message : session->thread()["messages"]) rejected |= message.value("rejected", false);
  EXPECT_TRUE(rejected) << session->messages();
  EXPECT_EQ(session->messages().find("Fake answer after the tool"), std::string::npos) << session->messages();
}

// In manual mode Codex asks only before a command that leaves its sandbox:
// a command that stays in it runs without a question, and the sandbox keeps
// the working directory read-only, so the write fails there. Codex reports
// no item for a command that its sandbox refused, so the transcript shows
// only the model's answer, which quotes the refusal.
TEST_P(RealCodexControls, SandboxedCommandRunsWithoutAskingAndCannotWrite) {
  ASSERT_TRUE(open("sandboxed"));
  ASSERT_EQ(session->document["approval_mode"], "manual");
  bool asked = false;
  session->prompt("[[run: printf 'hello file\\n' > made.txt]]");
  // The model's answer quotes the first line the command wrote.
  EXPECT_TRUE(patch_until(*browser, session->document, session->seen, [&](json&) {
    for (const json& message : session->thread()["messages"]) asked |= message.value("needs_approval", false);
    return session->messages().find("Fake answer after the tool: /bin/bash: line 1: made.txt: Read-only file system") !=
           std::string::npos;
  })) << frames(session->seen);
  EXPECT_FALSE(asked) << frames(session->seen);
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
  EXPECT_FALSE(fs::exists(work / "made.txt"));
}

// The first of `choices` that is a string other than `current`: a value the
// agent offers that changes something.
std::string other_choice(const json& choices, const json& current) {
  for (const json& choice : choices) {
    if (choice.is_string() && choice != current) return choice;
  }
  return "";
}

// Each settings command is confirmed by the agent and its value shown in
// the document; the session takes a prompt afterwards. Codex gets a model
// and an effort from its own lists; Claude Code takes any model name.
TEST_P(RealAgentControls, ModelEffortAndRenameCommandsAreConfirmed) {
  ASSERT_TRUE(open("settings"));
  ASSERT_TRUE(session->loaded()) << frames(session->seen);
  const bool codex = agent == "codex";
  struct Case {
    std::string command;
    std::function<std::string()> value;
    std::function<json()> shown;
  };
  const std::vector<Case> cases = {
      {"/rename", [] { return "Fake title"; }, [&] { return session->document["title"]; }},
      {"/model",
       [&] {
         return codex ? other_choice(session->document["available_models"], session->thread()["model"])
                      : "fake-model-2";
       },
       [&] { return session->thread()["model"]; }},
      {"/effort",
       [&] {
         return codex ? other_choice(session->document["available_efforts"], session->thread()["effort"]) : "high";
       },
       [&] { return session->thread()["effort"]; }},
  };
  for (const Case& c : cases) {
    const std::string value = c.value();
    SCOPED_TRACE(c.command + " " + value);
    ASSERT_FALSE(value.empty()) << session->document.dump();
    session->prompt(c.command + " " + value);
    EXPECT_TRUE(patch_until(*browser, session->document, session->seen, [&](json& d) {
      return c.shown() == json(value) && d["queue"].empty();
    })) << frames(session->seen);
    EXPECT_EQ(session->thread()["error"], json()) << frames(session->seen);
  }
  session->prompt("after the settings");
  EXPECT_TRUE(session->shows("Fake answer: after the settings")) << frames(session->seen);
  if (codex) {
    // The model answered with the settings Codex confirmed.
    const json last = world.model_requests("/responses").back()["body"];
    EXPECT_EQ(last["model"], session->thread()["model"]) << last.dump().substr(0, 2000);
    EXPECT_EQ(last["reasoning"]["effort"], session->thread()["effort"]) << last.dump().substr(0, 2000);
  }
}

// Stop during a turn whose answer never ends: the turn ends and the session
// takes the next prompt.
TEST_P(RealAgentFlows, StopDuringATurnEndsIt) {
  ASSERT_TRUE(open("stop"));
  session->prompt("[[hang]]");
  ASSERT_TRUE(session->shows("Fake answer begins")) << frames(session->seen);
  ASSERT_EQ(session->thread()["can_stop"], true) << frames(session->seen);
  session->call("session.stop", {{"session_id", session->session_id}});
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
  EXPECT_EQ(session->thread()["error"], json()) << frames(session->seen);
  session->prompt("after the stop");
  EXPECT_TRUE(session->shows("Fake answer: after the stop")) << frames(session->seen);
  EXPECT_TRUE(session->turn_ended()) << frames(session->seen);
}

// A session that no browser watches closes after the idle delay (the server
// runs in this process, with the delay shortened), is listed as saved with
// its directory and title, opens again with its history when a browser
// subscribes, and deleting it removes it.
TEST_P(RealAgentFlows, IdleSessionClosesReopensWithItsHistoryAndIsDeleted) {
  testing_support::ScopedLimits quick_close("idle_close_delay=50ms");
  TestServer server;
  work = world.fresh_directory("idle");
  std::string session_id;
  {
    Browser first(server.port());
    OpenSession opened(first, agent, work);
    ASSERT_TRUE(opened.document.is_object());
    opened.prompt("before the pause");
    ASSERT_TRUE(opened.shows("Fake answer: before the pause")) << frames(opened.seen);
    ASSERT_TRUE(opened.turn_ended()) << frames(opened.seen);
    session_id = opened.session_id;
    opened.call("session.unsubscribe", {{"session_id", session_id}});
  }

  Browser second(server.port());
  json saved;
  ASSERT_TRUE(eventually([&] {
    saved = listed(second, session_id);
    return saved.is_object() && saved["open"] == false;
  })) << saved.dump();
  EXPECT_EQ(saved["cwd"], work.string());
  EXPECT_EQ(saved["title"], "before the pause");
  EXPECT_EQ(saved["can_delete"], true);

  OpenSession reopened(second, session_id);
  expect_reopened(reopened, work, "before the pause", "Fake answer: before the pause");
  // The conversation goes on where it was.
  reopened.prompt("after the pause");
  EXPECT_TRUE(reopened.shows("Fake answer: after the pause")) << frames(reopened.seen);

  expect_deleted(reopened);
  if (agent == "claude-code") {
    EXPECT_TRUE(claude_files(world.home / ".claude", reopened.conversation).empty());
  }
}

// The agents save a conversation only once it has had a prompt. A session
// that had none, once the server restarted or the session idled out, is found
// never saved when a browser that knows it had none comes back to it, and
// says so without a failure in the log; a new session in its folder, as the
// page starts in its place, takes the prompt there.
TEST_P(RealAgentFlows, ASessionThatNeverHadAPromptComesBackAsANewSessionInItsFolder) {
  enum class Away { Restart, IdleClose };
  for (const Away away : {Away::Restart, Away::IdleClose}) {
    SCOPED_TRACE(away == Away::Restart ? "restart" : "idle close");
    if (away == Away::IdleClose) world.environment.set("TIDEWHARF_LIMITS", "idle_close_delay=50ms");
    ASSERT_TRUE(world.start_server());
    work = world.fresh_directory(away == Away::Restart ? "unsaved-restart" : "unsaved-idle");
    std::string session_id;
    {
      Browser first(world.port);
      OpenSession opened(first, agent, work);
      ASSERT_TRUE(opened.document.is_object()) << world.server->log();
      ASSERT_TRUE(opened.loaded()) << frames(opened.seen);
      session_id = opened.session_id;
    }
    if (away == Away::Restart) {
      world.server->interrupt();
      EXPECT_EQ(world.server->wait(), 0);
      ASSERT_TRUE(world.start_server());
    }
    Browser browser(world.port);
    if (away == Away::IdleClose) {
      ASSERT_TRUE(eventually([&] { return listed(browser, session_id).is_null(); }));
    }

    OpenSession reopened(browser, session_id, json{{"held_messages", false}});
    ASSERT_TRUE(reopened.document.is_object());
    ASSERT_TRUE(patch_until(browser, reopened.document, reopened.seen,
                            [](json& d) { return d["never_saved"] == true && d["is_loading"] == false; }))
        << frames(reopened.seen) << world.server->log();
    EXPECT_EQ(reopened.thread()["error"], "This session was never saved: the agent keeps a conversation only once it "
                                          "has had a prompt. Start a new session in its folder to go on.");
    EXPECT_EQ(reopened.document["can_relaunch"], false);
    const json refused = reopened.call("session.queue_message", {{"session_id", session_id}, {"text", "lost?"}});
    EXPECT_EQ(refused["error"]["code"], -32000) << refused.dump();

    OpenSession renewed(browser, agent, work);
    ASSERT_TRUE(renewed.document.is_object()) << world.server->log();
    renewed.prompt("after the return");
    EXPECT_TRUE(renewed.shows("Fake answer: after the return")) << frames(renewed.seen);
    EXPECT_EQ(renewed.thread()["cwd"], work.string());

    world.server->interrupt();
    EXPECT_EQ(world.server->wait(), 0);
    EXPECT_EQ(world.server->log().find("Agent process communication failed."), std::string::npos)
        << world.server->log();
  }
}

// A conversation with a turn, opened by a server started with other store
// folders (another CLAUDE_CONFIG_DIR or CODEX_HOME, as another shell may
// have), is not found there: the session says so and names the folder it
// looked in, offers Relaunch and tells no page to replace it. Started with
// the right folders again, the server opens it with its turn.
TEST_P(RealAgentFlows, ASavedConversationUnderOtherStoreFoldersIsNotFoundThereAndComesBackWithThem) {
  const bool claude = agent == "claude-code";
  const std::string variable = claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME";
  const fs::path right = claude ? world.home / ".claude" : world.home / ".codex";
  const fs::path other = world.home / (claude ? "other-claude" : "other-codex");
  fs::create_directories(other);
  // Codex needs its provider wherever it looks for conversations.
  if (!claude) fs::copy_file(right / "config.toml", other / "config.toml");
  const fs::path looked_in = claude ? other / "projects" : other;

  ASSERT_TRUE(open("moved"));
  session->prompt("before the move");
  ASSERT_TRUE(session->shows("Fake answer: before the move")) << frames(session->seen);
  ASSERT_TRUE(session->turn_ended()) << frames(session->seen);
  const std::string session_id = session->session_id;
  session.reset();
  browser.reset();

  enum class Folders { Other, Right };
  for (const Folders folders : {Folders::Other, Folders::Right}) {
    SCOPED_TRACE(folders == Folders::Other ? "other folders" : "the right folders");
    world.server->interrupt();
    EXPECT_EQ(world.server->wait(), 0);
    world.environment.set(variable, (folders == Folders::Other ? other : right).string());
    ASSERT_TRUE(world.start_server());
    Browser returning(world.port);
    OpenSession reopened(returning, session_id);
    ASSERT_TRUE(reopened.document.is_object()) << world.server->log();
    if (folders == Folders::Other) {
      ASSERT_TRUE(patch_until(returning, reopened.document, reopened.seen, [&](json& d) {
        return d["is_loading"] == false && reopened.thread()["error"].is_string();
      })) << frames(reopened.seen) << world.server->log();
      const std::string error = reopened.thread()["error"];
      EXPECT_TRUE(error.starts_with("The saved conversation was not found in " + looked_in.string() + ", where "))
          << error;
      EXPECT_NE(error.find("(" + variable + ")"), std::string::npos) << error;
      EXPECT_EQ(reopened.document["never_saved"], false);
      EXPECT_EQ(reopened.document["can_relaunch"], true);
    } else {
      EXPECT_TRUE(reopened.shows("Fake answer: before the move")) << frames(reopened.seen);
      EXPECT_TRUE(reopened.loaded()) << frames(reopened.seen);
      EXPECT_EQ(reopened.thread()["error"], json()) << frames(reopened.seen);
      EXPECT_EQ(reopened.thread()["cwd"], work.string());
    }
  }
  world.server->interrupt();
  EXPECT_EQ(world.server->wait(), 0);
  EXPECT_EQ(world.server->log().find("Agent process communication failed."), std::string::npos)
      << world.server->log();
}

INSTANTIATE_TEST_SUITE_P(Agents, RealAgentFlows, testing::Values("claude-code", "codex"), test_name);
INSTANTIATE_TEST_SUITE_P(Agents, RealAgentControls, testing::Values("claude-code", "codex"), test_name);
INSTANTIATE_TEST_SUITE_P(Agents, RealCodexControls, testing::Values("codex"), test_name);

}  // namespace
}  // namespace tidewharf::flows_test
