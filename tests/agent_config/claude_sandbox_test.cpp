// Claude Code's sandbox: the settings built on what the agent reports, the
// check of what it confirms, and the four requests against the fake agent.

#include <gtest/gtest.h>

#include <array>

#include "agent_config/configure_claude_sandbox.hpp"
#include "json_process/fake_agent_harness.hpp"
#include "platform/canonical_path.hpp"
#include "platform/claude_sandbox_support.hpp"

namespace tidewharf::claude_sandbox_test {
namespace {

using nlohmann::json;
using testing_support::FakeAgent;
using testing_support::fake_arguments;
using testing_support::refuse_requests;

constexpr std::array<std::string_view, 2> kReadable{"usr", "etc"};
const SandboxPlaces kPlaces{"/work/p", "/tmp", kReadable};

// The settings are built on top of what the agent reports, so keys the sandbox does not manage
// survive. Each case compares both parts in full, which makes the order inside the lists count as
// well.
TEST(BuildClaudeSandboxSettings, KeepsWhatItDoesNotManageAndEnforcesTheRest) {
  struct Case {
    std::string name;
    json effective;
    json sandbox;
    json permissions;
  };
  // These four are true whatever was reported. A later case reports enabled as false and still
  // expects true.
  const json enforced = {{"allowUnsandboxedCommands", true},
                         {"autoAllowBashIfSandboxed", true},
                         {"enabled", true},
                         {"failIfUnavailable", true}};
  // The default network part allows any domain. A case passes its own only when reported network
  // keys must survive beside that list.
  auto sandbox_with = [&](json filesystem, json network = json{{"allowedDomains", {"*"}}}) {
    json sandbox = enforced;
    sandbox["filesystem"] = std::move(filesystem);
    sandbox["network"] = std::move(network);
    return sandbox;
  };
  // Reading is denied from the root down, with the working directory and the temporary directory
  // listed as readable. The working directory is also the one place whose writing is denied when
  // nothing was reported.
  const json fresh_files = {{"allowRead", {"/work/p", "/tmp"}}, {"denyRead", {"/"}}, {"denyWrite", {"/work/p"}}};
  const json fresh_permissions = {
      {"allow", {"WebFetch", "WebSearch", "Read(/usr/**)", "Read(/etc/**)"}},
      {"ask", {"Bash(dangerouslyDisableSandbox:true)"}}};
  std::vector<Case> cases;
  cases.push_back(Case{"nothing reported", json::object(), sandbox_with(fresh_files), fresh_permissions});
  cases.push_back(Case{"parts of the wrong type start empty",
                       json{{"sandbox", "on"}, {"permissions", json::array()}}, sandbox_with(fresh_files),
                       fresh_permissions});
  cases.push_back(Case{"the working directory is denied once; other denials stay before it",
                       json{{"sandbox", {{"filesystem", {{"denyWrite", {"/etc", "/work/p"}}}}}}},
                       sandbox_with(json{{"allowRead", {"/work/p", "/tmp"}},
                                         {"denyRead", {"/"}},
                                         {"denyWrite", {"/etc", "/work/p"}}}),
                       fresh_permissions});
  // What becomes of a list depends on its key. The reported "/home" and "/secret" disappear
  // because the read lists are replaced, while "/opt" stays in denyWrite with the working
  // directory added after it. The unknown key "x" and the proxy port pass through, and the
  // reported domain gives way to "*".
  json kept = sandbox_with(
      json{{"allowRead", {"/work/p", "/tmp"}}, {"denyRead", {"/"}}, {"denyWrite", {"/opt", "/work/p"}}, {"x", 1}},
      json{{"allowedDomains", {"*"}}, {"httpProxyPort", 8080}});
  kept["excludedCommands"] = {"docker"};
  cases.push_back(Case{
      "read lists are replaced, other keys and network keys kept, enabled forced",
      json{{"sandbox",
            {{"enabled", false},
             {"excludedCommands", {"docker"}},
             {"filesystem", {{"allowRead", {"/home"}}, {"denyRead", {"/secret"}}, {"denyWrite", {"/opt"}}, {"x", 1}}},
             {"network", {{"allowedDomains", {"example.com"}}, {"httpProxyPort", 8080}}}}}},
      kept, fresh_permissions});
  cases.push_back(Case{
      "rules already there are not repeated; other ask rules and keys stay",
      json{{"permissions", {{"allow", {"WebSearch", "Read(/etc/**)"}}, {"ask", {"Bash(rm:*)"}}, {"defaultMode", "default"}}}},
      sandbox_with(fresh_files),
      json{{"allow", {"WebSearch", "Read(/etc/**)", "WebFetch", "Read(/usr/**)"}},
           {"ask", {"Bash(rm:*)", "Bash(dangerouslyDisableSandbox:true)"}},
           {"defaultMode", "default"}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json built = build_claude_sandbox_settings(c.effective, kPlaces);
    EXPECT_EQ(built["sandbox"], c.sandbox);
    EXPECT_EQ(built["permissions"], c.permissions);
    // Just the two managed parts are built, with nothing else beside them.
    EXPECT_EQ(built.size(), 2u);
  }
}

// The sandbox keys are compared one by one with what was sent, and the permissions come after
// them. When nothing is confirmed, the error therefore names allowUnsandboxedCommands, the first
// key in sorted order. Keys that the agent adds to the sandbox are ignored, but the permissions
// must match as a whole: one more allow rule fails the check. Lists are compared in order, so the
// same two directories swapped count as unconfirmed.
TEST(VerifyClaudeSandbox, NamesTheFirstUnconfirmedKeyInSortedOrder) {
  const json sent = build_claude_sandbox_settings(json::object(), kPlaces);
  // A reply that confirms exactly what was sent, apart from the change a case makes to its own
  // copy.
  auto echoed = [&](const std::function<void(json&)>& change) {
    json effective = sent;
    change(effective);
    return json{{"effective", effective}};
  };
  struct Case {
    std::string name;
    json reply;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"exact echo", echoed([](json&) {}), std::nullopt},
      {"extra reported keys are not compared", echoed([](json& e) { e["sandbox"]["ignoreViolations"] = true; }),
       std::nullopt},
      {"enabled false", echoed([](json& e) { e["sandbox"]["enabled"] = false; }),
       "Claude Code did not confirm sandbox setting enabled."},
      {"several differ",
       echoed([](json& e) {
         // Three keys are spoiled, with the first in sorted order changed last, so the expected
         // name cannot come from the order of these lines.
         e["sandbox"]["network"] = json::object();
         e["sandbox"]["autoAllowBashIfSandboxed"] = false;
         e["sandbox"]["allowUnsandboxedCommands"] = nullptr;
       }),
       "Claude Code did not confirm sandbox setting allowUnsandboxedCommands."},
      {"a read list in another order",
       echoed([](json& e) { e["sandbox"]["filesystem"]["allowRead"] = {"/tmp", "/work/p"}; }),
       "Claude Code did not confirm sandbox setting filesystem."},
      {"a permission rule more", echoed([](json& e) { e["permissions"]["allow"].push_back("Bash(*)"); }),
       "Claude Code did not confirm tool permissions."},
      {"no effective settings", json::object(), "Claude Code did not confirm sandbox setting allowUnsandboxedCommands."},
      {"a reply that is not an object", json("done"),
       "Claude Code did not confirm sandbox setting allowUnsandboxedCommands."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_claude_sandbox(sent, c.reply);
    EXPECT_EQ(verified.ok(), !c.failure);
    // A failed expectation above does not end the test, so both sides are checked before the error
    // and the expected text are read.
    if (!verified && c.failure) {
      EXPECT_EQ(verified.error().message(), *c.failure);
    }
  }
}

// The four requests against the fake agent, played as the real program
// answers them unless the case replaces a reply.
struct SandboxRun {
  // This starts as an error, so a fake agent that fails to start is reported as a failure instead
  // of passing for a result.
  Result<json> outcome = Error("not run");
  std::vector<json> requests;  // the control requests the fake read
  std::string cwd;             // the fake's directory, canonical
};

// Without a directory of its own, a case uses the fake's. The coroutine ends the process and waits
// for its exit before it returns, so the fake is no longer running when its messages are read.
SandboxRun run_sandbox(const json& replies, std::optional<std::filesystem::path> cwd) {
  FakeAgent fake;
  SandboxRun run;
  // A temporary directory can be reached through a symbolic link. The canonical form is what the
  // request carries, so the comparison needs it too.
  run.cwd = std::filesystem::canonical(fake.directory()).string();
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::ClaudeStream, json::array({{{"serve", {{"replies", replies}}}}}),
                              refuse_requests());
    if (!process) co_return;
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    std::optional<std::filesystem::path> directory = cwd ? *cwd : fake.directory();
    run.outcome = co_await configure_claude_sandbox(std::move(directory), process);
    (void)terminate(*process);
    while (!fake.observed->exit) co_await fake.observed->wait_for_change();
  });
  for (const json& message : fake.received()) {
    // Other messages that the fake received are left out, so the counts cover control requests
    // alone.
    if (message.value("type", "") == "control_request") run.requests.push_back(message["request"]);
  }
  return run;
}

std::vector<std::string> subtypes(const std::vector<json>& requests) {
  std::vector<std::string> names;
  for (const json& request : requests) names.push_back(request.value("subtype", ""));
  return names;
}

TEST(ConfigureClaudeSandbox, SendsTheFourRequestsAndGivesTheConfirmedSettings) {
  auto run = run_sandbox(json::object(), std::nullopt);
  ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().display();
  // The settings are read twice: first to build on what the agent has, and again after the change
  // to see what it really applied. The second reply is the one that is checked and returned.
  EXPECT_EQ(subtypes(run.requests),
            (std::vector<std::string>{"get_settings", "apply_flag_settings", "set_permission_mode", "get_settings"}));
  // The requests are indexed below, so a wrong count has to end the test here.
  ASSERT_EQ(run.requests.size(), 4u);
  EXPECT_EQ(run.requests[0], json({{"subtype", "get_settings"}}));
  EXPECT_EQ(run.requests[2], json({{"subtype", "set_permission_mode"}, {"mode", "default"}}));
  // The fake runs in its own directory: W is its canonical path.
  const json& sent = run.requests[1]["settings"];
  const json& files = sent["sandbox"]["filesystem"];
  ASSERT_EQ(files["denyWrite"].size(), 1u);
  const std::string w = files["denyWrite"][0];
  EXPECT_EQ(w, run.cwd);
  EXPECT_EQ(files["allowRead"][0], w);
  EXPECT_EQ(files["allowRead"][1], *platform::temporary_directory_text());
  EXPECT_EQ(sent["sandbox"]["enabled"], true);
  // Every extra readable location is granted.
  for (std::string_view name : platform::sandbox_readable_locations()) {
    const std::string rule = "Read(/" + std::string(name) + "/**)";
    EXPECT_NE(std::find(sent["permissions"]["allow"].begin(), sent["permissions"]["allow"].end(), rule),
              sent["permissions"]["allow"].end())
        << rule;
  }
  // The result is the last settings reply, model and all.
  EXPECT_EQ((*run.outcome)["applied"]["model"], "default");
  EXPECT_EQ((*run.outcome)["effective"]["sandbox"], sent["sandbox"]);
}

// The number of requests shows where the sequence stopped: a refused set_permission_mode is the
// third request, and the final read is never sent. Replies given as an array are used in turn, so
// get_settings can succeed the first time and fail the second. In the last case all four requests
// are answered, and the failure comes from comparing the final reply with what was sent.
TEST(ConfigureClaudeSandbox, StopsAtTheFirstStepThatFails) {
  struct Case {
    std::string name;
    json replies;
    std::string failure;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"get_settings refused", {{"get_settings", {{"error", "Not ready"}}}}, "Not ready", 1},
      {"effective missing", {{"get_settings", {{"result", {{"applied", json::object()}}}}}},
       "Claude Code did not report its effective settings.", 1},
      {"effective not an object", {{"get_settings", {{"result", {{"effective", json::array()}}}}}},
       "Claude Code did not report its effective settings.", 1},
      {"reply not an object", {{"get_settings", {{"result", "settings"}}}},
       "Claude Code did not report its effective settings.", 1},
      {"apply_flag_settings refused", {{"apply_flag_settings", {{"error", "Invalid settings"}}}}, "Invalid settings", 2},
      {"set_permission_mode refused", {{"set_permission_mode", {{"error", "No mode"}}}}, "No mode", 3},
      {"the last read refused",
       {{"get_settings", json::array({{{"result", {{"effective", json::object()}}}}, {{"error", "Gone"}}})}}, "Gone",
       4},
      {"the sandbox is not confirmed",
       {{"get_settings",
         json::array({{{"result", {{"effective", json::object()}}}}, {{"result", {{"effective", json::object()}}}}})}},
       "Claude Code did not confirm sandbox setting allowUnsandboxedCommands.", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_sandbox(c.replies, std::nullopt);
    ASSERT_FALSE(run.outcome.ok());
    EXPECT_EQ(run.outcome.error().message(), c.failure);
    EXPECT_EQ(run.requests.size(), c.requests) << json(subtypes(run.requests)).dump();
  }
}

// The directory is resolved before the first request, so the agent is asked nothing although it is
// already running. The error keeps the underlying reason as its cause.
TEST(ConfigureClaudeSandbox, FailsOnAWorkingDirectoryThatCannotBeResolved) {
  auto run = run_sandbox(json::object(), std::filesystem::path("/nonexistent/tidewharf/work"));
  ASSERT_FALSE(run.outcome.ok());
  EXPECT_EQ(run.outcome.error().message(), "Could not resolve the session working directory.");
  EXPECT_NE(run.outcome.error().cause(), nullptr);
  EXPECT_TRUE(run.requests.empty());
}

}  // namespace
}  // namespace tidewharf::claude_sandbox_test
