// The six settings commands of a Claude Code session through the real
// program: what Claude Code reads for each, the document changing only once
// Claude Code confirmed, the queue holding each command until then, and the
// refusals shown on the main thread; a title that a first prompt or a rename
// makes is cut short.

#include <gtest/gtest.h>

#include <fstream>

#include "claude_over_the_wire.hpp"

namespace tidewharf::claude_settings_commands_test {
namespace {

using nlohmann::json;
using namespace testing_support;

const json kModels = json::array({{{"value", "default"}, {"supportedEffortLevels", {"low", "high"}}},
                                  {{"value", "opus"}, {"supportedEffortLevels", {"low", "max"}}}});

json program() { return {{"program", true}}; }

// The write denials of the sandbox an apply_flag_settings request carries.
json denied_writes(const json& request) { return request["settings"]["sandbox"]["filesystem"]["denyWrite"]; }

std::size_t count_of(const json& list, const json& value) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), value));
}

TEST_F(ClaudeOverTheWire, SettingsCommandsWaitForTheAgentsConfirmationOneAtATime) {
  TemporaryDirectory signals{"tidewharf-settings"};
  const fs::path model_confirmed = signals.path / "model-confirmed";
  // Claude Code's answers after its opening, call by call. get_settings:
  // two for /approval auto, then /approval manual reads the settings and
  // finds a sandbox other than the one it sent.
  const json replies = {
      {"set_model", {{{"result", json::object()}, {"wait_for_file", model_confirmed.string()}},
                     {{"error", "Model sonnet is not available."}}}},
      {"list_models", {{"result", {{"models", kModels}}}}},
      {"apply_flag_settings", {program(), program(), {{"error", "Effort low is not allowed here."}}, program()}},
      {"rename_session", {{{"result", json::object()}}, {{"error", "The title is locked."}}}},
      {"get_settings",
       {program(), program(), program(),
        {{"result", {{"effective", {{"sandbox", {{"enabled", true}}}}}, {"sources", json::array()}}}}}},
  };
  json scenario = claude_opening(kModels);
  scenario.push_back({{"serve", {{"replies", replies}, {"answer_prompts", json::object()}}}});
  open(scenario);
  ASSERT_FALSE(HasFatalFailure());
  const std::string& conversation = session.conversation;
  EXPECT_EQ(main_thread()["model"], "default");
  EXPECT_EQ(session.document["approval_mode"], "manual");
  EXPECT_EQ(main_thread()["fast"], nullptr);

  // Five commands queued back to back while Claude Code holds back its
  // answer to the first.
  const std::vector<std::string> commands = {"/model opus", "/effort max", "/approval auto", "/rename Release  notes",
                                             "/compact"};
  for (const std::string& command : commands) queue(command);
  ASSERT_TRUE(follow([](const json& d) { return d["queue"].size() == 5; }));
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(session.document["queue"][i]["sent"], i == 0) << i;
  EXPECT_EQ(main_thread()["model"], "default");
  std::ofstream(model_confirmed) << "";

  // Every patch keeps at most the head of the queue sent: a command goes
  // only once the one before it was confirmed and left the queue. The
  // settings change in the order of the commands.
  std::vector<std::string> changed;
  json last = session.document;
  ASSERT_TRUE(follow([&](const json& d) {
    const json& queue = d["queue"];
    for (std::size_t i = 1; i < queue.size(); ++i) EXPECT_EQ(queue[i]["sent"], false) << queue.dump();
    const json& thread = d["threads"][conversation];
    const json& before = last["threads"][conversation];
    if (thread["model"] != before["model"]) changed.push_back("model " + thread["model"].get<std::string>());
    if (thread["effort"] != before["effort"]) changed.push_back("effort " + thread["effort"].dump());
    if (d["approval_mode"] != last["approval_mode"]) changed.push_back("approval " + d["approval_mode"].dump());
    if (d["title"] != last["title"]) changed.push_back("title " + d["title"].dump());
    if (d["available_efforts"] != last["available_efforts"]) changed.push_back("efforts " + d["available_efforts"].dump());
    last = d;
    return queue.empty() && thread["is_active"] == false;
  }));
  EXPECT_EQ(changed, (std::vector<std::string>{"model opus", "efforts []", R"(efforts ["low","max"])",
                                               R"(effort "max")", R"(approval "auto")", R"(title "Release  notes")"}));
  EXPECT_EQ(main_thread()["error"], nullptr);
  // /compact is Claude Code's own command: it goes as a prompt.
  ASSERT_FALSE(main_thread()["messages"].empty());
  EXPECT_EQ(main_thread()["messages"].back()["text"], "/compact");

  // What Claude Code read for them, request for request.
  std::vector<json> read = read_by_agent();
  ASSERT_EQ(read.size(), 9u);
  EXPECT_EQ(read[0]["request"], json({{"subtype", "set_model"}, {"model", "opus"}}));
  EXPECT_EQ(read[1]["request"], json({{"subtype", "list_models"}}));
  EXPECT_EQ(read[2]["request"], json({{"subtype", "apply_flag_settings"}, {"settings", {{"effortLevel", "max"}}}}));
  EXPECT_EQ(read[3]["request"], json({{"subtype", "get_settings"}}));
  EXPECT_EQ(read[4]["request"]["subtype"], "apply_flag_settings");
  EXPECT_EQ(read[4]["request"]["settings"].size(), 1u);
  // Auto approval lifts the write denial of the working directory.
  const json canonical_work = fs::canonical(work).string();
  EXPECT_EQ(count_of(denied_writes(read[4]["request"]), canonical_work), 0u) << read[4].dump();
  EXPECT_EQ(read[5]["request"], json({{"subtype", "set_permission_mode"}, {"mode", "acceptEdits"}}));
  EXPECT_EQ(read[6]["request"], json({{"subtype", "get_settings"}}));
  EXPECT_EQ(read[7]["request"], json({{"subtype", "rename_session"},
                                      {"title", "Release  notes"},
                                      {"source", "host"},
                                      {"session_id", conversation}}));
  EXPECT_EQ(read[8]["type"], "user");
  EXPECT_EQ(user_text(read[8]), "/compact");

  // Refusals, by Claude Code or by the session itself: the sentence shows
  // on the main thread, the command leaves the queue, nothing changes.
  struct Refusal {
    std::string command;
    std::string sentence;
  };
  const std::vector<Refusal> refusals = {
      {"/model sonnet", "Model sonnet is not available."},
      {"/effort low", "Effort low is not allowed here."},
      {"/rename Other", "The title is locked."},
      {"/fast off", "Claude Code Fast changes are not available yet."},
      {"/fast on", "Use /fast on or /fast off. Fast must be available for the current model to enable it."},
      {"/effort high", "The current model does not offer effort high."},
      {"/approval always", "Use /approval manual or /approval auto."},
  };
  const json settled = session.document;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.command);
    queue(refusal.command);
    ASSERT_TRUE(follow([&](const json& d) {
      return d["queue"].empty() && d["threads"][conversation]["error"] == refusal.sentence;
    }));
    for (const char* key : {"model", "effort", "fast"}) EXPECT_EQ(main_thread()[key], settled["threads"][conversation][key]);
    for (const char* key : {"title", "approval_mode", "available_models", "available_efforts"}) {
      EXPECT_EQ(session.document[key], settled[key]);
    }
  }
  EXPECT_EQ(read_by_agent().size(), 12u);

  // Claude Code reports a sandbox other than the one it was sent: the mode
  // is not shown as changed, and a session whose permissions nobody can
  // vouch for ends.
  queue("/approval manual");
  ASSERT_TRUE(follow([](const json& d) { return d["can_relaunch"] == true; }));
  EXPECT_EQ(session.document["approval_mode"], nullptr);
  EXPECT_EQ(session.document["queue"], json::array());
  EXPECT_EQ(main_thread()["error"],
            "The agent process failed. Could not confirm Claude Code permissions. Claude Code did not confirm the "
            "requested sandbox settings.");
  read = read_by_agent();
  ASSERT_EQ(read.size(), 16u);
  EXPECT_EQ(read[12]["request"], json({{"subtype", "get_settings"}}));
  // Manual approval puts the denial back, once, at the end.
  const json manual_writes = denied_writes(read[13]["request"]);
  EXPECT_EQ(count_of(manual_writes, canonical_work), 1u) << read[13].dump();
  EXPECT_EQ(manual_writes.back(), canonical_work);
  EXPECT_EQ(read[14]["request"], json({{"subtype", "set_permission_mode"}, {"mode", "default"}}));
  EXPECT_EQ(read[15]["request"], json({{"subtype", "get_settings"}}));
  EXPECT_EQ(fake_failures(), std::vector<json>{});
}

TEST_F(ClaudeOverTheWire, AFirstPromptAndARenameMakeTitlesCutShort) {
  const json replies = {{"rename_session", {{{"result", json::object()}}}}};
  json scenario = claude_opening(kModels);
  scenario.push_back({{"serve", {{"replies", replies}, {"answer_prompts", json::object()}}}});
  open(scenario);
  ASSERT_FALSE(HasFatalFailure());

  // A pasted log as the first prompt: the title is its first 1,023 bytes,
  // since the 1,024th would split a two-byte letter.
  std::string prompt = "x";
  while (prompt.size() < 100'000) prompt += "\xc3\xa9";
  queue(prompt);
  ASSERT_TRUE(follow([](const json& d) { return d["queue"].empty() && d["title"].is_string(); }));
  EXPECT_EQ(session.document["title"], prompt.substr(0, 1023));
  EXPECT_EQ(main_thread()["messages"][0]["text"], prompt);

  // A rename: Claude Code is asked for the title cut as the document shows it.
  const std::string name = "Release notes " + std::string(3000, 'n');
  queue("/rename " + name);
  const json first_title = session.document["title"];
  ASSERT_TRUE(follow([&](const json& d) { return d["queue"].empty() && d["title"] != first_title; }));
  EXPECT_EQ(session.document["title"], name.substr(0, 1024));
  const std::vector<json> read = read_by_agent();
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back()["request"], json({{"subtype", "rename_session"},
                                         {"title", name.substr(0, 1024)},
                                         {"source", "host"},
                                         {"session_id", session.conversation}}));
  EXPECT_EQ(main_thread()["error"], nullptr);
  EXPECT_EQ(fake_failures(), std::vector<json>{});
}

}  // namespace
}  // namespace tidewharf::claude_settings_commands_test
