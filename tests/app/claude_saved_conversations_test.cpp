// Claude Code's saved conversations through the real program, as browsers
// name them: every spelling of a conversation's id opens, lists and deletes
// the one conversation, whatever spelling its file name uses, and deleting
// never reaches past a link in the store, a transcript or a project directory.
// A listing keeps the newest conversations within its bound, and a title is
// a first prompt cut short, listed and opened alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::claude_saved_conversations_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::fake_starts;
using testing_support::FakeAgents;
using testing_support::process_ended;
using testing_support::read_until_loaded;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

// A transcript of one prompt, `title`, under `file_name` in project `p`.
fs::path save_transcript(const FakeAgents& fakes, const std::string& file_name, const std::string& conversation,
                         const fs::path& work, const std::string& title) {
  const fs::path file = fakes.scratch.path / "claude" / "projects" / "p" / file_name;
  fs::create_directories(file.parent_path());
  fs::create_directories(work);
  std::ofstream(file) << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", conversation}, {"cwd", work.string()},
                              {"message", {{"role", "user"}, {"content", title}}}}.dump()
                      << "\n";
  return file;
}

// The Claude Code entries of a `get_sessions` reply.
std::vector<json> claude_entries(const json& reply) {
  std::vector<json> entries;
  for (const json& entry : result_of(reply).value("sessions", json::array())) {
    if (entry.value("session_id", "").starts_with("claude-code/")) entries.push_back(entry);
  }
  return entries;
}

// A conversation id made of a number, in the canonical form.
std::string numbered_id(std::size_t number) {
  char id[64];  // room for a number of any size
  std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-%012zx", number, number);
  return id;
}

// A transcript line of a user's prompt with its members in the order that
// Claude Code writes them: a line cut short still holds the record's type
// before its text.
std::string prompt_line(const std::string& conversation, const fs::path& work, const std::string& prompt) {
  return R"({"parentUuid":null,"isSidechain":false,"cwd":)" + json(work.string()).dump() +
         R"(,"sessionId":")" + conversation + R"(","type":"user","message":{"role":"user","content":)" +
         json(prompt).dump() + R"(},"uuid":"u1"})" + "\n";
}

// A prompt of about `bytes` bytes: an "x", then as many two-byte letters
// as fit, so that a title cut at an even length splits a character.
std::string long_prompt(std::size_t bytes) {
  std::string prompt = "x";
  while (prompt.size() + 2 <= bytes) prompt += "\xc3\xa9";
  return prompt;
}

// What `deleter` hears of a deletion it asked for: the final notification.
json deletion_outcome(Browser& deleter, const std::string& session_id) {
  deleter.client.send_text(
      json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump());
  for (;;) {
    json note = deleter.next();
    if (!note.is_object() || note.value("method", "") != "session.deleting") return note;
  }
}

TEST(ClaudeSavedConversations, AListingKeepsTheNewestConversationsWithinItsBoundWithShortTitles) {
  struct Row {
    std::size_t count;
    std::size_t prompt_bytes;
    std::size_t listed;  // the newest
  };
  const std::vector<Row> rows = {
      {3, 40, 3},
      {3, 60'000, 3},
      {program_limit("listed_conversations") + 1, 40, program_limit("listed_conversations")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " conversations of " + std::to_string(row.prompt_bytes) + " bytes");
    FakeAgents fakes;
    const fs::path project = fakes.scratch.path / "claude" / "projects" / "p";
    fs::create_directories(project);
    const std::string prompt = long_prompt(row.prompt_bytes);
    for (std::size_t i = 0; i < row.count; ++i) {
      const fs::path file = project / (numbered_id(i) + ".jsonl");
      std::ofstream(file) << prompt_line(numbered_id(i), "/work/" + std::to_string(i), prompt);
      // The later written, the newer: conversation i is listed before i - 1.
      fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(4) +
                                    std::chrono::seconds(static_cast<long>(i)));
    }
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    Browser lister(port);
    lister.client.accept_any_size();
    const auto listed = claude_entries(lister.call("get_sessions", json::object()));

    // A title is the prompt's first 1,023 bytes: the 1,024th would split a
    // two-byte letter.
    const std::string title = prompt.size() <= 1024 ? prompt : prompt.substr(0, 1023);
    EXPECT_EQ(listed.size(), row.listed);
    const auto as_listed = [&](std::size_t at) {
      const std::size_t i = row.count - 1 - at;
      return listed[at]["session_id"] == "claude-code/" + numbered_id(i) && listed[at]["title"] == title &&
             listed[at]["cwd"] == "/work/" + std::to_string(i);
    };
    const std::size_t compared = std::min(listed.size(), row.listed);
    std::size_t agreeing = 0;
    while (agreeing < compared && as_listed(agreeing)) ++agreeing;
    EXPECT_EQ(agreeing, compared) << listed[agreeing].dump().substr(0, 300);
    const std::string cut = "An agent's list went past what is kept of it; the rest is left out.";
    if (row.listed < row.count) {
      EXPECT_TRUE(server.wait_for_log(cut)) << server.log();
    } else {
      EXPECT_EQ(server.log().find(cut), std::string::npos) << server.log();
    }
  }
}

TEST(ClaudeSavedConversations, ALongFirstPromptTitlesTheListingAndTheOpenedConversationAlike) {
  const std::string id = "6b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f";
  const std::string session_id = "claude-code/" + id;
  FakeAgents fakes(json::array({{{"serve", {{"claude_sessions", json::array({id})}}}}}));
  const fs::path work = fakes.scratch.path / "work";
  fs::create_directories(work);
  // Far longer than the part of a transcript that a listing reads.
  const std::string prompt = long_prompt(3'000'000);
  const fs::path file = fakes.scratch.path / "claude" / "projects" / "p" / (id + ".jsonl");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << prompt_line(id, work, prompt);
  const std::string title = prompt.substr(0, 1023);

  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser lister(port);
  auto listed = claude_entries(lister.call("get_sessions", json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], title);
  EXPECT_EQ(listed[0]["cwd"], work.string());

  Browser tab(port);
  tab.client.accept_any_size();
  EXPECT_EQ(result_of(tab.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
  json document = whole_document(tab.next(), session_id);
  read_until_loaded(tab, document);
  EXPECT_EQ(document["title"], title);
  ASSERT_EQ(document["threads"][id]["messages"].size(), 1u);
  EXPECT_EQ(document["threads"][id]["messages"][0]["text"], prompt);

  // Every listing while it is open copies the title alone.
  listed = claude_entries(lister.call("get_sessions", json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["open"], true);
  EXPECT_EQ(listed[0]["title"], title);
}

TEST(ClaudeSavedConversations, EverySpellingOfAnIdIsOneSessionWithOneAgent) {
  const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  const std::string session_id = "claude-code/" + id;
  FakeAgents fakes(json::array({{{"serve", {{"claude_sessions", json::array({id})}}}}}));
  const fs::path work = fakes.scratch.path / "work";
  const fs::path file = save_transcript(fakes, "7C9E6679-7425-40DE-944B-E07FC1F90AE7.jsonl", id, work, "hello");
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();

  Browser lister(port);
  auto listed = claude_entries(lister.call("get_sessions", json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], session_id);
  EXPECT_EQ(listed[0]["can_delete"], true);

  // Each tab names the conversation its own way; all watch one session,
  // which every patch names by the listed id.
  std::deque<Browser> tabs;
  json document;
  const std::vector<std::string> spellings = {"7C9E6679-7425-40DE-944B-E07FC1F90AE7",
                                              "{7c9e6679-7425-40de-944b-e07fc1f90ae7}",
                                              "7c9e6679742540de944be07fc1f90ae7",
                                              "urn:uuid:7c9e6679-7425-40DE-944b-e07fc1f90ae7", id};
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    Browser& tab = tabs.emplace_back(port);
    EXPECT_EQ(result_of(tab.call("session.subscribe", {{"session_id", "claude-code/" + spelling}})),
              json({{"success", true}}));
    json received = whole_document(tab.next(), session_id);
    if (document.is_null()) {
      document = std::move(received);
      read_until_loaded(tabs.front(), document);
    }
  }
  EXPECT_EQ(document["title"], "hello");
  EXPECT_EQ(document["threads"][id]["error"], nullptr);
  listed = claude_entries(lister.call("get_sessions", json::object()));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["session_id"], session_id);
  EXPECT_EQ(listed[0]["open"], true);
  // Listing started Codex too; Claude Code ran once, in the conversation's
  // working directory.
  std::vector<json> starts;
  for (const json& start : fake_starts(fakes.log)) {
    if (start["cwd"] == work.string()) starts.push_back(start);
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"].back(), "--resume=" + id);

  // Deleting by yet another spelling ends that one agent and removes the
  // file; every browser hears of it under the listed id.
  EXPECT_EQ(deletion_outcome(lister, "claude-code/7C9E6679742540DE944BE07FC1F90AE7"),
            json({{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", session_id}}}}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(eventually([&] { return process_ended(starts[0]["pid"]); }));
}

TEST(ClaudeSavedConversations, TranscriptsNamedInAnyUuidFormOpenAndDelete) {
  struct Case {
    std::string id;
    std::string file_stem;
  };
  const std::vector<Case> cases = {
      {"0b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f", "0B6F3C2E-5A1D-4C8E-9F2A-7D3E1B4C5A6F"},
      {"1b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f", "{1b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f}"},
      {"2b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f", "2b6f3c2e5a1d4c8e9f2a7d3e1b4c5a6f"},
      {"3b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f", "urn:uuid:3b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f"},
  };
  json sessions = json::array();
  for (const Case& c : cases) sessions.push_back(c.id);
  FakeAgents fakes(json::array({{{"serve", {{"claude_sessions", sessions}}}}}));
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    files.push_back(save_transcript(fakes, c.file_stem + ".jsonl", c.id, fakes.scratch.path / ("work-" + c.id),
                                    "title of " + c.file_stem));
    fs::create_directories(files.back().parent_path() / c.file_stem);  // its companion directory
  }
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser lister(port);
  EXPECT_EQ(claude_entries(lister.call("get_sessions", json::object())).size(), cases.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file_stem);
    const std::string session_id = "claude-code/" + c.id;
    {
      Browser tab(port);
      EXPECT_EQ(result_of(tab.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
      json document = whole_document(tab.next(), session_id);
      read_until_loaded(tab, document);
      EXPECT_EQ(document["title"], "title of " + c.file_stem);
      EXPECT_EQ(document["threads"][c.id]["error"], nullptr);
    }
    EXPECT_EQ(deletion_outcome(lister, session_id),
              json({{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", session_id}}}}));
    EXPECT_FALSE(fs::exists(files[i]));
    EXPECT_FALSE(fs::exists(files[i].parent_path() / c.file_stem));
  }
  EXPECT_EQ(claude_entries(lister.call("get_sessions", json::object())), std::vector<json>{});
}

TEST(ClaudeSavedConversations, DeletingALinkedTranscriptRemovesTheLinkNotItsTarget) {
  const std::string id = "4b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f";
  FakeAgents fakes;
  // The transcript lives outside the store, beside a folder of the same
  // name; the store holds a link to it and a companion folder of its own.
  const fs::path elsewhere = fakes.scratch.path / "elsewhere";
  const fs::path target = save_transcript(fakes, id + ".jsonl", id, fakes.scratch.path / "work", "hello");
  fs::create_directories(elsewhere / "kept");
  fs::rename(target, elsewhere / "kept.jsonl");
  std::ofstream(elsewhere / "kept" / "notes.txt") << "keep me";
  const fs::path link = target;
  fs::create_symlink(elsewhere / "kept.jsonl", link);
  fs::create_directories(fs::path(link).replace_extension() / "tool-results");

  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser deleter(port);
  const std::string session_id = "claude-code/" + id;
  EXPECT_EQ(deletion_outcome(deleter, session_id),
            json({{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", session_id}}}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(fs::path(link).replace_extension()));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "kept.jsonl"));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "kept" / "notes.txt"));
}

TEST(ClaudeSavedConversations, NothingIsDeletedThroughALinkedProjectDirectory) {
  const std::string id = "5b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f";
  const std::string session_id = "claude-code/" + id;
  FakeAgents fakes;
  // A project directory of the store is a link to a folder outside it, which
  // holds the transcript and its companion folder.
  const fs::path project = save_transcript(fakes, id + ".jsonl", id, fakes.scratch.path / "work", "hello").parent_path();
  fs::create_directories(project / id);
  std::ofstream(project / id / "custom-title.json") << R"({"customTitle":"kept"})";
  const fs::path outside = fakes.scratch.path / "outside";
  fs::rename(project, outside);
  fs::create_directory_symlink(outside, project);

  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser deleter(port);
  EXPECT_EQ(claude_entries(deleter.call("get_sessions", json::object())), std::vector<json>{});
  EXPECT_EQ(deletion_outcome(deleter, session_id),
            json({{"jsonrpc", "2.0"},
                  {"method", "session.delete_failed"},
                  {"params",
                   {{"error",
                     "The saved Claude Code conversation lies in a project directory that is a link, and nothing is "
                     "deleted through a link."},
                    {"session_id", session_id}}}}));
  EXPECT_TRUE(fs::is_regular_file(outside / (id + ".jsonl")));
  EXPECT_TRUE(fs::is_regular_file(outside / id / "custom-title.json"));
  EXPECT_TRUE(fs::is_symlink(project));
}

// A saved conversation of long records opens with its newest messages, as
// many as a loaded conversation's bytes may weigh: the document it opens with
// stays small, whatever the conversation weighs.
TEST(ClaudeSavedConversations, ALongConversationOpensWithItsNewestMessagesWithinTheBound) {
  const std::string id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // The bound, lowered so that a conversation past it is quick to write.
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  constexpr std::size_t kRecords = 12;
  constexpr std::size_t kRecordBytes = 500'000;
  FakeAgents fakes(json::array({{{"serve", {{"claude_sessions", json::array({id})}}}}}));
  fakes.environment.set(kLimitsVariable, "loaded_message_bytes=4MiB");
  const fs::path work = fakes.scratch.path / "work";
  fs::create_directories(work);
  const fs::path file = fakes.scratch.path / "claude" / "projects" / "p" / (id + ".jsonl");
  fs::create_directories(file.parent_path());
  {
    std::ofstream out(file);
    out << json{{"type", "user"}, {"uuid", "u0"}, {"parentUuid", nullptr}, {"sessionId", id}, {"cwd", work.string()},
                {"message", {{"role", "user"}, {"content", "start"}}}}.dump()
        << "\n";
    std::string parent = "u0";
    for (std::size_t k = 1; k <= kRecords; ++k) {
      const std::string uuid = "a" + std::to_string(k);
      out << json{{"type", "assistant"}, {"uuid", uuid}, {"parentUuid", parent}, {"sessionId", id},
                  {"message", {{"role", "assistant"},
                               {"content", {{{"type", "text"}, {"text", std::string(kRecordBytes, static_cast<char>('a' + k % 26))}}}}}}}
                     .dump()
          << "\n";
      parent = uuid;
    }
  }
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  Browser tab(server.port());
  tab.client.accept_any_size();
  ASSERT_EQ(result_of(tab.call("session.subscribe", {{"session_id", "claude-code/" + id}})), json({{"success", true}}));
  json document = whole_document(tab.next(), "claude-code/" + id);
  ASSERT_TRUE(document.is_object());
  read_until_loaded(tab, document);
  const json& messages = document["threads"][id]["messages"];
  std::size_t bytes = 0;
  for (const json& message : messages) bytes += message.dump().size();
  EXPECT_LE(bytes, kBound);
  // The newest records, as many as fit, whole.
  const std::size_t kept = kBound / kRecordBytes;
  ASSERT_EQ(messages.size(), kept);
  for (std::size_t k = 0; k < kept; ++k) {
    const std::size_t record = kRecords - kept + 1 + k;
    EXPECT_EQ(messages[k]["id"], "a" + std::to_string(record));
    EXPECT_EQ(messages[k]["text"], std::string(kRecordBytes, static_cast<char>('a' + record % 26)));
  }
}

}  // namespace
}  // namespace tidewharf::claude_saved_conversations_test
