// The Copilot sandbox configuration built from the user's own settings.

#include <gtest/gtest.h>

#include "agent/copilot_sandbox_settings.hpp"
#include "agent/nonblank_text.hpp"
#include "agent/open_conversation.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf::copilot_sandbox_settings_test {
namespace {

using nlohmann::json;

// The flags expected whatever the user's settings say; a user's own "enabled": false comes out as
// true as well.
const json kFlags = {{"enabled", true},           {"allowBypass", true},      {"addCurrentWorkingDirectory", false},
                     {"allowDevToolAccess", false}, {"sandboxMcpServers", true}, {"sandboxLspServers", true}};

json with_flags(json policy) {
  json sandbox = kFlags;
  sandbox["userPolicy"] = std::move(policy);
  return sandbox;
}

TEST(BuildSandboxSettings, FromEmptyOrOddSettings) {
  // An empty object, a string in place of an object, and a sandbox value that is a number: each
  // counts as settings that hold nothing, and none is an error.
  for (const json& settings : {json::object(), json("odd"), json{{"settings", {{"sandbox", {{"value", 3}}}}}}}) {
    SCOPED_TRACE(settings.dump());
    auto manual = build_sandbox_settings(Agent::Copilot, settings, "/work", "manual");
    ASSERT_TRUE(manual) << manual.error().display();
    // Manual approval lists the working directory as readable only; automatic approval adds it to
    // the writable paths too.
    EXPECT_EQ(*manual, with_flags({{"filesystem", {{"readonlyPaths", {"/work"}}}}, {"network", {{"allowOutbound", true}}}}));
    auto automatic = build_sandbox_settings(Agent::Copilot, settings, "/work", "auto");
    ASSERT_TRUE(automatic);
    EXPECT_EQ(*automatic,
              with_flags({{"filesystem", {{"readonlyPaths", {"/work"}}, {"readwritePaths", {"/work"}}}},
                          {"network", {{"allowOutbound", true}}}}));
  }
}

TEST(BuildSandboxSettings, KeepsWhatTheUserSet) {
  // Mixes what the builder overrides with what it must carry over. The enabled flag and
  // allowOutbound are false here and come out true; custom, hosts, denyPaths and other pass
  // through. /work stands in both lists already, so it is not added twice, and it stays writable
  // in manual mode, since that mode takes nothing away.
  json settings = {{"settings",
                    {{"sandbox",
                      {{"value",
                        {{"enabled", false},
                         {"custom", {{"deep", 1}}},
                         {"userPolicy",
                          {{"filesystem",
                            {{"readonlyPaths", {"/etc", "/work"}},
                             {"readwritePaths", {"/tmp", "/work"}},
                             {"denyPaths", {"/secret"}}}},
                           {"network", {{"allowOutbound", false}, {"hosts", {"example.org"}}}},
                           {"other", 2}}}}}}}}}};
  auto manual = build_sandbox_settings(Agent::Copilot, settings, "/work", "manual");
  ASSERT_TRUE(manual);
  json expected = with_flags({{"filesystem",
                               {{"readonlyPaths", {"/etc", "/work"}},
                                {"readwritePaths", {"/tmp", "/work"}},
                                {"denyPaths", {"/secret"}}}},
                              {"network", {{"allowOutbound", true}, {"hosts", {"example.org"}}}},
                              {"other", 2}});
  expected["custom"] = {{"deep", 1}};
  EXPECT_EQ(*manual, expected);

  // A new directory goes last; letter case or a trailing separator makes a
  // different entry.
  auto other = build_sandbox_settings(Agent::Copilot, settings, "/Work/", "auto");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)["userPolicy"]["filesystem"]["readonlyPaths"], json({"/etc", "/work", "/Work/"}));
  EXPECT_EQ((*other)["userPolicy"]["filesystem"]["readwritePaths"], json({"/tmp", "/work", "/Work/"}));
}

TEST(BuildSandboxSettings, RefusalsInTheirOrder) {
  struct Case {
    Agent agent;
    std::string directory;
    std::string mode;
    std::string error;
  };
  // Rows that break several rules show which check comes first. The first is wrong in directory,
  // mode and agent and gets the directory's error; the second, wrong in mode and agent, gets the
  // mode's. Letter case counts in the mode: "Auto" is refused.
  const std::vector<Case> cases = {
      {Agent::Codex, "relative", "Auto", "The sandbox working directory must be absolute."},
      {Agent::Codex, "/work", "Auto", "The approval mode must be manual or auto."},
      {Agent::Copilot, "/work", "", "The approval mode must be manual or auto."},
      {Agent::Codex, "/work", "manual", "This agent does not support building sandbox settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto built = build_sandbox_settings(c.agent, json::object(), c.directory, c.mode);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(), c.error);
  }
}

TEST(ReplyReaders, SavedCopilotSessionAndTitle) {
  // The search passes over the text and the remote entry. In the third entry isRemote is the
  // string "true", not a boolean, so it counts as local and is found ahead of "Later". Its name is
  // only a no-break space and an em space, which count as blank, so the summary is taken.
  json sessions = {"text",
                   {{"sessionId", "s1"}, {"isRemote", true}},
                   {{"sessionId", "s1"}, {"isRemote", "true"}, {"name", "\u00a0\u2003 "}, {"summary", "Local"}},
                   {{"sessionId", "s1"}, {"name", "Later"}}};
  auto found = find_saved_copilot_session(sessions, "s1");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["summary"], "Local");
  EXPECT_EQ(first_nonblank_string(*found, {"name", "summary"}), "Local");
  EXPECT_FALSE(find_saved_copilot_session(sessions, "s2"));
  // Blankness decides only whether a text is taken; the text comes back with its padding.
  EXPECT_EQ(first_nonblank_string({{"name", " Padded "}}, {"name", "summary"}), " Padded ");
  EXPECT_FALSE(first_nonblank_string({{"name", 5}, {"summary", "\t\n"}}, {"name", "summary"}));
}

}  // namespace
}  // namespace tidewharf::copilot_sandbox_settings_test
