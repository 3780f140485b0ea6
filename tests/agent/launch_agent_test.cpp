// Launching each kind with the fake agent as its program: command lines,
// handshakes, opening sequences, and every failure with the process gone.

#include <gtest/gtest.h>

#include <regex>

#include "agent/agent_command.hpp"
#include "agent/launch_fixture.hpp"
#include "support/scoped_limits.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::launch_agent_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::LaunchFixture;
using testing_support::LaunchOptions;
using testing_support::TemporaryDirectory;
using Strings = std::vector<std::string>;

// The part of the Claude command line that new and resumed conversations share, compared in order.
// The session argument differs per launch, and with() adds it at the end.
const Strings kClaudeArguments = {"--print",
                                  "--input-format",
                                  "stream-json",
                                  "--output-format",
                                  "stream-json",
                                  "--verbose",
                                  "--include-partial-messages",
                                  "--replay-user-messages",
                                  "--permission-prompt-tool",
                                  "stdio",
                                  "--permission-mode",
                                  "default",
                                  "--disallowedTools",
                                  "AskUserQuestion"};

// Each -c takes the next element as one key=value setting, and the inner quotes belong to the
// value because no shell strips them. The profiles build on each other: tidewharf_manual takes the
// manual defaults, where the workspace is "read", while tidewharf_auto takes the auto defaults,
// which extend the manual ones and raise the workspace to "write". default_permissions picks the
// manual profile, so a conversation starts there.
const Strings kCodexArguments = {
    "app-server",
    "-c",
    "project_root_markers=[]",
    "-c",
    "features.step_model_switching=true",
    "-c",
    "default_permissions=\"tidewharf_manual\"",
    "-c",
    "approval_policy=\"on-request\"",
    "-c",
    "approvals_reviewer=\"user\"",
    "-c",
    R"(permissions.tidewharf_manual_defaults.filesystem={":workspace_roots"={"."="read"},":minimal"="read",":tmpdir"="write"})",
    "-c",
    "permissions.tidewharf_manual_defaults.network.enabled=true",
    "-c",
    "permissions.tidewharf_auto_defaults.extends=\"tidewharf_manual_defaults\"",
    "-c",
    R"(permissions.tidewharf_auto_defaults.filesystem={":workspace_roots"={"."="write",".git"="write",".agents"="write",".codex"="write",".aws"="write"}})",
    "-c",
    "permissions.tidewharf_manual.extends=\"tidewharf_manual_defaults\"",
    "-c",
    "permissions.tidewharf_auto.extends=\"tidewharf_auto_defaults\"",
};

// Takes the list by value, so the shared constants stay unchanged for the next comparison.
Strings with(Strings list, const std::string& last) {
  list.push_back(last);
  return list;
}

TEST(LaunchAgent, CommandLinesOfEveryKind) {
  for (bool resume : {false, true}) {
    LaunchFixture claude;
    LaunchOptions options;
    // Left unset in the first round, which is what asks for a new conversation.
    if (resume) options.resume_id = "c1";
    auto run = claude.launch(Agent::ClaudeCode, json::object(), options);
    ASSERT_FALSE(run.error) << run.error->display();
    if (resume) {
      EXPECT_EQ(run.conversation_id, "c1");
      EXPECT_EQ(claude.arguments(), with(kClaudeArguments, "--resume=c1"));
    } else {
      ASSERT_TRUE(run.conversation_id);
      // The shape of a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a
      // or b. Lower case is required too.
      EXPECT_TRUE(std::regex_match(*run.conversation_id,
                                   std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << *run.conversation_id;
      // For a new conversation the id is made on this side and handed to the program, so the one
      // reported to the caller must be the one on the command line.
      EXPECT_EQ(claude.arguments(), with(kClaudeArguments, "--session-id=" + *run.conversation_id));
    }
  }
  // Two new conversations never share an id.
  EXPECT_NE(agent_arguments(Agent::ClaudeCode, std::nullopt).claude_conversation_id,
            agent_arguments(Agent::ClaudeCode, std::nullopt).claude_conversation_id);

  struct Case {
    Agent agent;
    Strings arguments;
  };
  // These kinds go through a real launch, so the arguments compared are the ones the started
  // process saw. Antigravity expects none at all.
  for (const auto& c : std::vector<Case>{{Agent::Codex, kCodexArguments},
                                         {Agent::Copilot, {"--headless", "--stdio", "--no-auto-update"}},
                                         {Agent::Antigravity, {}}}) {
    SCOPED_TRACE(agent_name(c.agent));
    LaunchFixture launch;
    auto run = launch.launch(c.agent, json::object());
    ASSERT_FALSE(run.error) << run.error->display();
    EXPECT_EQ(launch.arguments(), c.arguments);
    // The program itself is argv[0], which is checked apart from the arguments. Both sides become
    // paths, so they are compared as paths and not as raw text.
    EXPECT_EQ(fs::path(launch.start_event().value()["argv"][0].get<std::string>()), fs::path(TIDEWHARF_FAKE_AGENT_BIN));
  }
  // A launch of these two kinds is refused before a process starts, as the next test shows, so
  // their arguments can only be checked at the function that builds them.
  EXPECT_EQ(agent_arguments(Agent::OpenCode, std::nullopt).arguments, Strings{"acp"});
  EXPECT_EQ(agent_arguments(Agent::Gemini, std::nullopt).arguments, Strings{"--acp"});
}

TEST(LaunchAgent, RefusedBeforeAnythingStarts) {
  struct Case {
    Agent agent;
    // An empty string is not the same as no value: the Codex case holds "" and is refused as a bad
    // id, where nullopt would ask for a new conversation.
    std::optional<std::string> resume_id;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Agent::OpenCode, std::nullopt, "This agent's session opening is not implemented in the server rewrite yet."},
      {Agent::Gemini, "g1", "This agent's session opening is not implemented in the server rewrite yet."},
      {Agent::Codex, "", "The conversation ID must be nonempty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(agent_name(c.agent));
    LaunchFixture launch;
    LaunchOptions options;
    options.resume_id = c.resume_id;
    auto run = launch.launch(c.agent, json::object(), options);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->display(), c.error);
    // The error text alone would not show that the refusal came early. No start event and no
    // observed exit together show that nothing ran.
    EXPECT_FALSE(launch.start_event()) << "no process may be started";
    EXPECT_FALSE(launch.fake.observed->exit);
  }
}

TEST(LaunchAgent, HandshakeAndOpeningSequences) {
  TemporaryDirectory work{"tidewharf-launch"};
  // The directory with its links resolved, which can differ from work.path where the temporary
  // directory lies behind a link. The checks below use one or the other on purpose: Copilot is
  // given the resolved form, while Codex and a new ACP session get the path as the caller wrote
  // it.
  std::string cwd = fs::canonical(work.path).string();
  struct Case {
    std::string name;
    Agent agent;
    std::optional<std::string> resume_id;
    // Unset in the resume cases, so where a kind needs a directory it has to come from the agent's
    // own list of saved conversations.
    std::optional<fs::path> cwd;
    json serve;
    Strings methods;
    std::string conversation_id;  // empty: whatever the agent chose
  };
  // Two entries share the id p1. The first is remote and must be passed over, or the title would
  // be "Remote copy" and no directory would be found. The second has a name of blanks only, so the
  // title falls back to its summary, "Fix the build".
  const json saved_copilot = {{"replies",
                               {{"sessions.list",
                                 {{"result",
                                   {{"sessions",
                                     {{{"sessionId", "p1"}, {"isRemote", true}, {"name", "Remote copy"}},
                                      {{"sessionId", "p1"}, {"name", " \t"}, {"summary", "Fix the build"},
                                       {"context", {{"cwd", cwd}}}}}}}}}}}}};
  // An array of replies answers successive calls in turn. The first page lacks a1 and points to
  // cursor c2. The second opens with a plain string, which must be skipped without failing the
  // search, and then gives a1 with its directory.
  const json acp_pages = {{"replies",
                           {{"session/list",
                             json::array({{{"result", {{"sessions", {{{"sessionId", "other"}}}}, {"nextCursor", "c2"}}}},
                                          {{"result", {{"sessions", {"junk", {{"sessionId", "a1"}, {"cwd", cwd}}}}}}}})}}}};
  // The method lists hold the whole conversation with the agent in order. On resume, Copilot asks
  // for sessions.list before session.resume because the working directory comes from that list,
  // and session.getMessages comes last to supply the history. Claude needs nothing past
  // initialize, since its conversation is named on the command line. A resumed ACP session is
  // loaded without the set_config_option step that follows session/new.
  const std::vector<Case> cases = {
      {"claude new", Agent::ClaudeCode, std::nullopt, work.path, json::object(), {"initialize"}, ""},
      {"codex new", Agent::Codex, std::nullopt, work.path, json::object(), {"initialize", "initialized", "thread/start"}, ""},
      {"codex resume", Agent::Codex, "t9", std::nullopt, json::object(), {"initialize", "initialized", "thread/resume"}, "t9"},
      {"copilot new",
       Agent::Copilot,
       std::nullopt,
       work.path,
       json::object(),
       {"ping", "sandbox.getHostSupport", "user.settings.get", "session.create", "session.metadata.getClientMetadata",
        "session.options.update", "session.permissions.configure", "session.model.getCurrent", "session.model.list"},
       ""},
      {"copilot resume",
       Agent::Copilot,
       "p1",
       std::nullopt,
       saved_copilot,
       {"ping", "sandbox.getHostSupport", "sessions.list", "user.settings.get", "session.resume",
        "session.metadata.getClientMetadata", "session.options.update", "session.permissions.configure",
        "session.model.getCurrent", "session.model.list", "session.getMessages"},
       "p1"},
      {"acp new", Agent::Antigravity, std::nullopt, work.path, json::object(), {"initialize", "session/new", "session/set_config_option"}, ""},
      {"acp resume", Agent::Antigravity, "a1", std::nullopt, acp_pages, {"initialize", "session/list", "session/list", "session/load"}, "a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so the messages looked up below belong to this launch alone.
    LaunchFixture launch;
    LaunchOptions options{c.cwd, c.resume_id, {}};
    auto run = launch.launch(c.agent, c.serve, options);
    ASSERT_FALSE(run.error) << run.error->display();
    // Compares complete lists, so an extra, missing or reordered request fails the case.
    EXPECT_EQ(launch.received_methods(), c.methods);
    ASSERT_TRUE(run.conversation_id);
    EXPECT_FALSE(run.conversation_id->empty());
    // An id picked during a new launch can't be known beforehand, so it is only checked for being
    // nonempty. A resumed one must come back unchanged.
    if (!c.conversation_id.empty()) {
      EXPECT_EQ(*run.conversation_id, c.conversation_id);
    }
    EXPECT_TRUE(launch.child_gone());

    if (c.agent == Agent::ClaudeCode) {
      EXPECT_TRUE(run.details.contains("models")) << run.details;
    }
    if (c.agent == Agent::Codex) {
      EXPECT_EQ(launch.received_params("initialize"),
                (json{{"clientInfo", {{"name", "tidewharf"}, {"title", "Tidewharf"}, {"version", "0.1.0"}}},
                      {"capabilities", {{"experimentalApi", true}}}}));
      EXPECT_EQ(launch.received_params("initialized"), json::object());
      if (c.resume_id) {
        // Resuming needs just the thread id. No directory or permission profile is sent along,
        // unlike thread/start below.
        EXPECT_EQ(launch.received_params("thread/resume"), (json{{"threadId", "t9"}, {"excludeTurns", true}}));
      } else {
        // The profile named here is the one defined by the -c arguments in kCodexArguments, so the
        // two names have to change together.
        EXPECT_EQ(launch.received_params("thread/start"),
                  (json{{"cwd", work.path.string()}, {"permissions", "tidewharf_manual"},
                        {"approvalPolicy", "on-request"}, {"approvalsReviewer", "user"}}));
      }
      EXPECT_EQ(run.details["thread"]["id"], *run.conversation_id);
    }
    if (c.agent == Agent::Copilot) {
      EXPECT_EQ(launch.received_params("ping"), json::object());
      EXPECT_EQ(run.details["cwd"], cwd);
      // No saved mode is scripted in these cases, and the launch then settles on manual. A saved
      // "auto" is covered by the next test.
      EXPECT_EQ(run.details["approval_mode"], "manual");
      EXPECT_EQ(run.details["model"]["modelId"], "gpt-5");
      EXPECT_TRUE(run.details["models"].contains("list"));
      // Creating and resuming send the same settings under different method names, so the checks
      // below serve both.
      json opened = launch.received_params(c.resume_id ? "session.resume" : "session.create");
      EXPECT_EQ(opened["workingDirectory"], cwd);
      EXPECT_EQ(opened["requestPermission"], true);
      EXPECT_EQ(opened["streaming"], true);
      EXPECT_EQ(opened["clientName"], "tidewharf");
      EXPECT_EQ(opened["excludedTools"], json::array({"ask_user"}));
      // Manual mode lists the working directory as read-only, by its resolved path.
      EXPECT_EQ(opened["sandboxConfig"]["userPolicy"]["filesystem"]["readonlyPaths"], json::array({cwd}));
      // Needs the conversation id, so it can only follow the request that opened the conversation.
      // The same holds for session.options.update below.
      EXPECT_EQ(launch.received_params("session.permissions.configure"),
                (json{{"sessionId", *run.conversation_id}, {"approveAllReadPermissionRequests", true},
                      {"approveAllToolPermissionRequests", true}, {"urls", {{"unrestricted", true}}}}));
      json update = launch.received_params("session.options.update");
      EXPECT_EQ(update["enableScriptSafety"], true);
      EXPECT_EQ(update["sessionId"], *run.conversation_id);
      if (c.resume_id) {
        // Only local conversations are asked for, yet the scripted answer still holds a remote
        // one, so the launch has to filter the reply as well.
        EXPECT_EQ(launch.received_params("sessions.list"), (json{{"source", "local"}}));
        EXPECT_EQ(opened["sessionId"], "p1");
        EXPECT_EQ(run.details["title"], "Fix the build");
        EXPECT_TRUE(run.details.contains("history"));
      } else {
        // The title key is there with a null value for a new conversation, whereas history is left
        // out altogether.
        EXPECT_EQ(run.details["title"], nullptr);
        EXPECT_FALSE(run.details.contains("history"));
        // Copilot chooses the id of a new conversation itself, so the request must not carry one.
        EXPECT_FALSE(opened.contains("sessionId"));
      }
    }
    if (c.agent == Agent::Antigravity) {
      EXPECT_EQ(launch.received_params("initialize"),
                (json{{"protocolVersion", 1}, {"clientCapabilities", json::object()},
                      {"clientInfo", {{"name", "tidewharf"}, {"title", "Tidewharf"}, {"version", "0.1.0"}}}}));
      // A resumed session takes the directory from its entry in the saved list, which was scripted
      // in resolved form. A new one keeps the caller's path.
      EXPECT_EQ(run.details["cwd"], c.resume_id ? cwd : work.path.string());
      if (c.resume_id) {
        EXPECT_EQ(launch.received_params("session/load"),
                  (json{{"cwd", cwd}, {"mcpServers", json::array()}, {"sessionId", "a1"}}));
        auto lists = launch.fake.received();
        std::vector<json> pages;
        // session/list was sent twice, so the parameters are gathered from the whole log in the
        // order received.
        for (auto& message : lists) {
          if (message.value("method", "") == "session/list") pages.push_back(message["params"]);
        }
        // The first request has no cursor key at all, and the second repeats the nextCursor of the
        // first page, c2.
        EXPECT_EQ(pages, (std::vector<json>{json::object(), {{"cursor", "c2"}}}));
      } else {
        // A new session is put into the default mode explicitly, and the value read back from the
        // agent's options below confirms that it took.
        EXPECT_EQ(launch.received_params("session/set_config_option"),
                  (json{{"sessionId", *run.conversation_id}, {"configId", "mode"}, {"value", "default"}}));
        EXPECT_EQ(run.details["configOptions"][0]["currentValue"], "default");
      }
    }
  }
}

// Sandbox paths name the real directory. A path through the link could fail to match the place
// where the files are.
TEST(LaunchAgent, CopilotResolvesItsWorkingDirectoryThroughLinks) {
  TemporaryDirectory work{"tidewharf-launch"};
  fs::create_directories(work.path / "real");
  fs::create_directory_symlink(work.path / "real", work.path / "link");
  LaunchFixture launch;
  LaunchOptions options{work.path / "link", std::nullopt, {}};
  // Stands for a conversation whose saved metadata already asks for auto mode.
  json serve = {{"replies", {{"session.metadata.getClientMetadata", {{"result", {{"tidewharf/approval_mode", "auto"}}}}}}}};
  auto run = launch.launch(Agent::Copilot, serve, options);
  ASSERT_FALSE(run.error) << run.error->display();
  std::string real = fs::canonical(work.path / "real").string();
  EXPECT_EQ(run.details["cwd"], real);
  EXPECT_EQ(run.details["approval_mode"], "auto");
  // The conversation opens under the manual sandbox, and the saved auto mode
  // is applied right after.
  auto created = launch.received_params("session.create")["sandboxConfig"]["userPolicy"]["filesystem"];
  // Saved metadata is read only after the conversation is open, so the opening request can't know
  // about auto mode and must not grant writing.
  EXPECT_FALSE(created.contains("readwritePaths"));
  auto updated = launch.received_params("session.options.update")["sandboxConfig"]["userPolicy"]["filesystem"];
  // The later update grants writing to the resolved directory, not to the link that was passed in.
  EXPECT_EQ(updated["readwritePaths"], json::array({real}));
}

// Wraps a value as a successful answer. Scripted failures are written out with an "error" key
// instead and don't go through here.
json reply(json result) { return {{"result", std::move(result)}}; }

TEST(LaunchAgent, EveryFailureEndsWithItsSentenceAndNoProcessLeft) {
  TemporaryDirectory work{"tidewharf-launch"};
  // Passed as a plain string in the table below, where it converts to the optional path of each
  // case.
  std::string cwd = work.path.string();
  struct Case {
    std::string name;
    Agent agent;
    // Decides which steps can be reached: the saved-conversation lookups and the check for a
    // different conversation need an id, while the missing-id cases need a new conversation.
    std::optional<std::string> resume_id;
    // A given directory takes the place of the saved one. In "copilot other conversation" the list
    // entry has no directory, and the launch still gets as far as session.resume. The cases about
    // a missing or unusable saved directory leave this unset, so that the lookup has to supply it.
    std::optional<fs::path> cwd;
    // Maps a method to its scripted answer. A single object answers every call of that method, so
    // a page with nextCursor "c1" comes back a second time and counts as a repeated cursor. An
    // array answers call by call, which lets "acp not found" end on a page without a cursor.
    json replies;
    // The complete text shown to the user. An error sent by the agent passes through in its own
    // words, such as "Bad client.", whether it came as a plain string or as an object with a
    // message. Other failures use a fixed sentence, and the missing directory adds the system's
    // reason to it.
    std::string error;
  };
  // Able to load but with no word about listing. With no directory given, this gets past the check
  // for loading and stops at the one for finding the directory.
  const json acp_no_list = {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}};
  // Types count as much as values here. Version 1.0 is a floating-point number in JSON and "1" is
  // text, so neither passes for the integer 1; "yes" and "true" are strings and don't count as the
  // boolean true; a directory of 7 counts as none. In the long list each page has a cursor of its
  // own, so the repeated-cursor check stays quiet and the search stops at 1000 of the 1500 pages.
  const std::vector<Case> cases = {
      // Handshakes.
      {"claude error reply", Agent::ClaudeCode, std::nullopt, cwd, {{"initialize", {{"error", "Not logged in."}}}}, "Not logged in."},
      {"codex error reply", Agent::Codex, std::nullopt, cwd,
       {{"initialize", {{"error", {{"code", -32600}, {"message", "Bad client."}}}}}}, "Bad client."},
      {"copilot ping true", Agent::Copilot, std::nullopt, cwd, {{"ping", reply(true)}}, "The agent sent an invalid initialization result."},
      {"claude result not an object", Agent::ClaudeCode, std::nullopt, cwd, {{"initialize", reply(json::array())}},
       "The agent sent an invalid initialization result."},
      {"acp fractional version", Agent::Antigravity, std::nullopt, cwd,
       {{"initialize", reply({{"protocolVersion", 1.0}, {"agentCapabilities", json::object()}})}},
       "The agent did not negotiate ACP protocol version 1."},
      {"acp text version", Agent::Antigravity, std::nullopt, cwd,
       {{"initialize", reply({{"protocolVersion", "1"}, {"agentCapabilities", json::object()}})}},
       "The agent did not negotiate ACP protocol version 1."},
      {"acp version 2", Agent::Antigravity, std::nullopt, cwd,
       {{"initialize", reply({{"protocolVersion", 2}, {"agentCapabilities", json::object()}})}},
       "The agent did not negotiate ACP protocol version 1."},
      {"acp no capabilities", Agent::Antigravity, std::nullopt, cwd, {{"initialize", reply({{"protocolVersion", 1}})}},
       "The agent did not report its ACP capabilities."},
      // Codex opening.
      {"codex no thread", Agent::Codex, std::nullopt, cwd, {{"thread/start", reply({{"thread", "t"}})}},
       "Codex did not return a conversation ID."},
      {"codex empty id", Agent::Codex, std::nullopt, cwd, {{"thread/start", reply({{"thread", {{"id", ""}}}})}},
       "Codex returned an invalid conversation ID."},
      {"codex other thread", Agent::Codex, "t1", std::nullopt, {{"thread/resume", reply({{"thread", {{"id", "t2"}}}})}},
       "Codex opened a different conversation from the one requested."},
      {"codex error on resume", Agent::Codex, "t1", std::nullopt,
       {{"thread/resume", {{"error", {{"code", -32600}, {"message", "No rollout found for thread id t1."}}}}}},
       "No rollout found for thread id t1."},
      // Copilot opening.
      {"copilot unsupported host", Agent::Copilot, std::nullopt, cwd, {{"sandbox.getHostSupport", reply({{"supported", false}})}},
       "Copilot cannot enforce its sandbox on this host. Update Copilot and install the required sandbox support."},
      {"copilot unsupported with reason", Agent::Copilot, std::nullopt, cwd,
       {{"sandbox.getHostSupport", reply({{"supported", "yes"}, {"reason", "Bubblewrap is missing."}})}},
       "Copilot cannot enforce its sandbox on this host. Bubblewrap is missing."},
      {"copilot list not an array", Agent::Copilot, "p1", cwd, {{"sessions.list", reply({{"sessions", nullptr}})}},
       "Copilot did not return saved conversations."},
      {"copilot only remote", Agent::Copilot, "p1", cwd,
       {{"sessions.list", reply({{"sessions", {{{"sessionId", "p1"}, {"isRemote", true}}}}})}},
       "The saved Copilot conversation was not found."},
      {"copilot saved without cwd", Agent::Copilot, "p1", std::nullopt,
       {{"sessions.list", reply({{"sessions", {{{"sessionId", "p1"}, {"context", {{"cwd", 7}}}}}}})}},
       "The Copilot conversation has no working directory."},
      {"copilot missing directory", Agent::Copilot, "p1", std::nullopt,
       {{"sessions.list", reply({{"sessions", {{{"sessionId", "p1"}, {"context", {{"cwd", "/nonexistent-tidewharf/x"}}}}}}})}},
       "Could not resolve the Copilot working directory.: No such file or directory"},
      {"copilot no id", Agent::Copilot, std::nullopt, cwd, {{"session.create", reply({{"sessionId", ""}})}},
       "Copilot did not return a conversation ID."},
      {"copilot other conversation", Agent::Copilot, "p1", cwd,
       {{"sessions.list", reply({{"sessions", {{{"sessionId", "p1"}}}}})}, {"session.resume", reply({{"sessionId", "p2"}})}},
       "Copilot opened a different conversation from the one requested."},
      {"copilot metadata not an object", Agent::Copilot, std::nullopt, cwd,
       {{"session.metadata.getClientMetadata", reply(nullptr)}}, "Copilot did not return conversation metadata."},
      {"copilot mode Auto", Agent::Copilot, std::nullopt, cwd,
       {{"session.metadata.getClientMetadata", reply({{"tidewharf/approval_mode", "Auto"}})}},
       "The saved Copilot approval mode must be manual or auto."},
      {"copilot mode null", Agent::Copilot, std::nullopt, cwd,
       {{"session.metadata.getClientMetadata", reply({{"tidewharf/approval_mode", nullptr}})}},
       "The saved Copilot approval mode must be manual or auto."},
      {"copilot sandbox refused", Agent::Copilot, std::nullopt, cwd, {{"session.options.update", reply({{"success", "true"}})}},
       "Copilot did not apply the sandbox settings."},
      {"copilot permissions refused", Agent::Copilot, std::nullopt, cwd,
       {{"session.permissions.configure", reply(json::object())}}, "Copilot did not apply tool permissions."},
      {"copilot model error", Agent::Copilot, std::nullopt, cwd,
       {{"session.model.list", {{"error", {{"code", -32603}, {"message", "Models are unavailable."}}}}}},
       "Models are unavailable."},
      // ACP opening.
      {"acp cannot load", Agent::Antigravity, "a1", cwd,
       {{"initialize", reply({{"protocolVersion", 1}, {"agentCapabilities", json::object()}})}},
       "The agent cannot load saved conversations."},
      {"acp cannot list", Agent::Antigravity, "a1", std::nullopt, {{"initialize", reply(acp_no_list)}},
       "The agent cannot locate the saved conversation's working directory."},
      {"acp page not a list", Agent::Antigravity, "a1", std::nullopt, {{"session/list", reply("page")}},
       "The agent did not return a session-list page."},
      {"acp repeated cursor", Agent::Antigravity, "a1", std::nullopt,
       {{"session/list", reply({{"sessions", json::array()}, {"nextCursor", "c1"}})}},
       "The agent repeated a session-list page cursor."},
      {"acp not found", Agent::Antigravity, "a1", std::nullopt,
       {{"session/list", json::array({reply({{"sessions", json::array()}, {"nextCursor", "c1"}}),
                                      reply({{"sessions", {{{"sessionId", "b"}}}}})})}},
       "The saved conversation was not found."},
      // An agent that lists page after page without the conversation is not
      // followed past the pages of any real list.
      {"acp not found in a list that goes on", Agent::Antigravity, "a1", std::nullopt,
       {{"session/list",
         {{"result", {{"sessions", {{{"sessionId", "b"}, {"cwd", "/b"}}}}}}, {"numbered_cursor", "p"}, {"pages", 1500}}}},
       "The saved conversation was not found in the first 1000 pages of the agent's saved conversations."},
      {"acp saved without cwd", Agent::Antigravity, "a1", std::nullopt,
       {{"session/list", reply({{"sessions", {{{"sessionId", "a1"}}}}})}}, "The saved conversation has no working directory."},
      {"acp relative cwd", Agent::Antigravity, "a1", std::nullopt,
       {{"session/list", reply({{"sessions", {{{"sessionId", "a1"}, {"cwd", "relative/dir"}}}}})}},
       "The agent returned a working directory that is not absolute."},
      {"acp invalid session", Agent::Antigravity, std::nullopt, cwd, {{"session/new", reply(json::array())}},
       "The agent returned an invalid session response."},
      {"acp no id", Agent::Antigravity, std::nullopt, cwd, {{"session/new", reply(json::object())}},
       "The agent did not return a conversation ID."},
      {"acp empty id", Agent::Antigravity, std::nullopt, cwd, {{"session/new", reply({{"sessionId", ""}})}},
       "The agent returned an empty conversation ID."},
      {"acp plan mode", Agent::Antigravity, std::nullopt, cwd,
       {{"session/set_config_option",
         reply({{"configOptions", {"mode", {{"id", "mode"}, {"currentValue", "plan"}}}}})}},
       "Antigravity did not confirm Manual mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFixture launch;
    LaunchOptions options{c.cwd, c.resume_id, {}};
    // Only the methods named in the case get a scripted answer, so the launch runs normally up to
    // the step under test.
    auto run = launch.launch(c.agent, {{"replies", c.replies}}, options);
    ASSERT_TRUE(run.error) << "the launch succeeded";
    EXPECT_EQ(run.error->display(), c.error);
    // Two separate demands: the exit was already reported when the launch returned, so a caller
    // never gets the error while the process is still ending, and the process itself is gone.
    EXPECT_TRUE(run.exit_reported_at_return);
    EXPECT_TRUE(launch.child_gone());
  }
}

TEST(LaunchAgent, ASearchPastItsPagesNamesThePagesInForce) {
  // An agent whose list goes on and on, without the conversation.
  const json endless = {{"session/list",
                         {{"result", {{"sessions", {{{"sessionId", "b"}, {"cwd", "/b"}}}}}}, {"numbered_cursor", "p"}}}};
  // The sentence is built from the limit in force: 3 gives "first 3 pages", while 1 drops the
  // number and uses the singular.
  const std::pair<std::string, std::string> cases[] = {
      {"pages=3", "The saved conversation was not found in the first 3 pages of the agent's saved conversations."},
      {"pages=1", "The saved conversation was not found in the first page of the agent's saved conversations."},
  };
  for (const auto& [limits, error] : cases) {
    SCOPED_TRACE(limits);
    // Has to be in place before the launch reads the limit. It lives for one round of the loop, so
    // the second case starts without the first one's value.
    testing_support::ScopedLimits pages(limits);
    LaunchFixture launch;
    auto run = launch.launch(Agent::Antigravity, {{"replies", endless}}, LaunchOptions{std::nullopt, "a1", {}});
    ASSERT_TRUE(run.error) << "the launch succeeded";
    EXPECT_EQ(run.error->display(), error);
  }
}

TEST(LaunchAgent, NoRequestAfterTheFirstFailure) {
  LaunchFixture launch;
  auto run = launch.launch(Agent::Copilot, {{"replies", {{"sandbox.getHostSupport", reply({{"supported", false}})}}}});
  ASSERT_TRUE(run.error);
  // In a successful launch user.settings.get comes next. The list ending at sandbox.getHostSupport
  // shows that no conversation was opened on a host that can't enforce the sandbox.
  EXPECT_EQ(launch.received_methods(), (Strings{"ping", "sandbox.getHostSupport"}));
}

}  // namespace
}  // namespace tidewharf::launch_agent_test
