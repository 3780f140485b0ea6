/*
 * Writes Claude Code transcripts into a store on disk and checks what a listing makes of them:
 * which files count, where a conversation's directory and title come from, how entries are ordered
 * and bounded, and what fails the whole listing. A test lays out files through the store fixture
 * and then calls list_now, which runs the listing to its end, or list_ok, which also expects
 * success. Tests that loop over title or directory cases empty the projects directory first, since
 * their cases share one conversation ID.
 */
#include "agent/list_claude_conversations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "agent/claude_store_fixture.hpp"
#include "runtime/limits.hpp"
#include "support/run_async.hpp"

namespace tidewharf::list_claude_conversations_test {
namespace {

using nlohmann::json;
using testing_support::ClaudeStoreTest;
using testing_support::run_async;

// Serves both as a transcript's file name and as the session ID inside it; the two have to agree
// for a line to be read.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// A valid ID that is not the file's own, for lines that belong to another conversation.
constexpr const char* kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Hands the result on as it is, failure included, for the tests that look at the error.
Result<std::vector<SessionSummary>> list_now() {
  auto result = run_async([]() -> Task<std::optional<Result<std::vector<SessionSummary>>>> {
    co_return co_await list_claude_conversations();
  });
  return std::move(*result);
}

// A failed listing is recorded as a test failure and returned as an empty vector. A caller that
// expects entries must therefore check the size with ASSERT before it indexes, and one that
// expects none still fails.
std::vector<SessionSummary> list_ok() {
  auto result = list_now();
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
  return result.ok() ? *result : std::vector<SessionSummary>();
}

// Adds a working directory where the test gives none, because a conversation without one is not
// listed. line({}) starts from null, which becomes an object on the assignment: {"cwd":
// "/work/app"}.
json line(json fields) {
  if (!fields.contains("cwd")) fields["cwd"] = "/work/app";
  return fields;
}

using ListClaudeConversationsTest = ClaudeStoreTest;

// A store that was never created is an empty one, not an error; compare the last test, where
// something other than a directory is in its place.
TEST_F(ListClaudeConversationsTest, MissingProjectsDirectoryListsNothing) {
  EXPECT_TRUE(list_ok().empty());
}

TEST_F(ListClaudeConversationsTest, ConfigDirectoryIsTakenAsGivenAndHomeIsTheFallback) {
  // A store under HOME/.claude is ignored while CLAUDE_CONFIG_DIR is present.
  const auto home = root_ / "home";
  write_transcript(home / ".claude" / "projects" / "p" / (std::string(kId) + ".jsonl"), {line({})});
  environment_.set("HOME", home.string());
  // CLAUDE_CONFIG_DIR still points to the fixture's empty store, and the transcript under HOME is
  // not looked for.
  EXPECT_TRUE(list_ok().empty());

  // With the variable gone, the same transcript under HOME/.claude is found.
  environment_.unset("CLAUDE_CONFIG_DIR");
  const auto listing = list_ok();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].session_id, kId);

  // With neither variable there is no place to look. That is an error, so that it cannot be
  // mistaken for an empty store.
  environment_.unset("HOME");
  auto failed = list_now();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "Cannot locate Claude Code's saved conversations.");
}

// A name counts if it is a UUID in any of four spellings followed by a lower-case ".jsonl". The
// listed ID is the lower-case hyphenated form: 7c9e6679742540de944be07fc1f90ae7 becomes
// 7c9e6679-7425-40de-944b-e07fc1f90ae7.
TEST_F(ListClaudeConversationsTest, FileNamesMustBeUuidTranscripts) {
  const auto dir = project("p");
  write_transcript(dir / "0F8FAD5B-D9CB-469F-A165-70867728950E.jsonl", {line({})});
  write_transcript(dir / "7c9e6679742540de944be07fc1f90ae7.jsonl", {line({})});
  write_transcript(dir / "{16fd2706-8baf-433b-82eb-8c7fada847da}.jsonl", {line({})});
  write_transcript(dir / "urn:uuid:886313e1-3b8a-5372-9b90-0c9aee199e5d.jsonl", {line({})});
  // From here on the names or kinds are wrong: an upper-case extension, a stem that is no UUID, an
  // empty stem, and a directory whose name would otherwise be right.
  write_transcript(dir / "a8098c1a-f86e-11da-bd1a-00112444be1e.JSONL", {line({})});
  write_transcript(dir / "not-a-uuid.jsonl", {line({})});
  write_transcript(dir / ".jsonl", {line({})});
  std::filesystem::create_directories(dir / "b6a3a4c5-3b8a-4372-9b90-0c9aee199e5d.jsonl");

  std::vector<std::string> ids;
  for (const auto& summary : list_ok()) {
    ids.push_back(summary.session_id);
    EXPECT_TRUE(summary.can_delete);
  }
  // The listing is ordered by modification time, which for files written moments apart is no basis
  // for a fixed expectation.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                           "16fd2706-8baf-433b-82eb-8c7fada847da",
                                           "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                           "886313e1-3b8a-5372-9b90-0c9aee199e5d"}));
}

TEST_F(ListClaudeConversationsTest, WorkingDirectoryRules) {
  struct Case {
    const char* name;
    std::vector<json> lines;
    std::optional<std::string> cwd;  // absent: not listed
  };
  // Without a relocation the first usable cwd stays: "/a", then "/b", gives "/a". A relocatedCwd
  // beats cwd lines before and after it, so "/a", "/c", "/b" gives "/c". Empty values, side
  // conversations and lines with a foreign session ID are passed over, and the next line gets its
  // turn. A cwd that is relative or never given leaves the conversation out.
  const std::vector<Case> cases = {
      {"no cwd", {json{{"type", "user"}}}, std::nullopt},
      {"relative cwd", {json{{"cwd", "work/app"}}}, std::nullopt},
      {"first cwd stays", {json{{"cwd", "/a"}}, json{{"cwd", "/b"}}}, "/a"},
      {"relocated wins", {json{{"cwd", "/a"}}, json{{"relocatedCwd", "/c"}}, json{{"cwd", "/b"}}}, "/c"},
      {"empty cwd ignored", {json{{"cwd", ""}}, json{{"cwd", "/b"}}}, "/b"},
      {"side conversation ignored", {json{{"cwd", "/side"}, {"isSidechain", true}}, json{{"cwd", "/b"}}}, "/b"},
      {"other conversation ignored", {json{{"cwd", "/x"}, {"sessionId", kOtherId}}, json{{"cwd", "/b"}}}, "/b"},
      {"own session id read", {json{{"cwd", "/own"}, {"sessionId", kId}}}, "/own"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(projects());
    write_transcript(project("p") / (std::string(kId) + ".jsonl"), c.lines);
    const auto listing = list_ok();
    if (!c.cwd) {
      EXPECT_TRUE(listing.empty()) << c.name;
    } else {
      ASSERT_EQ(listing.size(), 1u) << c.name;
      EXPECT_EQ(listing[0].cwd, *c.cwd) << c.name;
    }
  }
}

TEST_F(ListClaudeConversationsTest, TitleRules) {
  // The blanks around the text are there to show that a title is passed on untrimmed.
  const json user = line({{"type", "user"}, {"message", {{"content", " first words "}}}});
  const json image_then_text =
      line({{"type", "user"},
            {"message", {{"content", json::array({{{"type", "image"}}, {{"type", "text"}, {"text", "from block"}}})}}}});
  // Consists of blanks alone, so it gives no title and the search has to go on to the next user
  // message.
  const json blank_user = line({{"type", "user"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", "  "}}})}}}});
  struct Case {
    const char* name;
    std::vector<json> lines;
    std::optional<std::string> title;
  };
  // The order of preference is custom title, agent title, summary, then user text, wherever they
  // stand in the file. A blank value counts as absent: the custom title "   " gives way to "ai".
  // Of several custom titles the last wins, unlike the working directory, where the first stays.
  const std::vector<Case> cases = {
      {"custom wins",
       {user, line({{"summary", "s"}}), line({{"aiTitle", "ai"}}), line({{"customTitle", " mine "}})},
       " mine "},
      {"agent title next", {user, line({{"summary", "s"}}), line({{"aiTitle", "ai"}}), line({{"customTitle", "   "}})}, "ai"},
      {"summary next", {user, line({{"summary", "s"}})}, "s"},
      {"last custom title", {line({{"customTitle", "one"}}), line({{"customTitle", "two"}})}, "two"},
      {"user text untrimmed", {user}, " first words "},
      {"text block after image", {image_then_text}, "from block"},
      {"blank user text leaves room", {blank_user, user}, " first words "},
      {"side conversation title ignored", {line({}), line({{"customTitle", "side"}, {"isSidechain", true}})}, std::nullopt},
      {"no title", {line({})}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(projects());
    write_transcript(project("p") / (std::string(kId) + ".jsonl"), c.lines);
    const auto listing = list_ok();
    // A conversation without any title is still listed, so the size is 1 in the cases that expect
    // no title as well.
    ASSERT_EQ(listing.size(), 1u) << c.name;
    EXPECT_EQ(listing[0].title, c.title) << c.name;
  }
}

TEST_F(ListClaudeConversationsTest, BadLinesAreSkipped) {
  const auto path = project("p") / (std::string(kId) + ".jsonl");
  // 200 arrays opened and none closed: a line that is both deeply nested and cut off.
  std::string deep(200, '[');
  // In turn: text that is no JSON, an empty line, an array where an object belongs, the nested
  // line, a good line that ends in a carriage return and a newline, and a last line broken off in
  // the middle, as when a write has not finished. The good line must give title and directory
  // despite its neighbours.
  write_file(path, "not json\n\n[1,2]\n" + deep + "\n" + line({{"customTitle", "kept"}}).dump() + "\r\n{\"cwd\":");
  const auto listing = list_ok();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].title, "kept");
  EXPECT_EQ(listing[0].cwd, "/work/app");
}

// No lines means no working directory, and so no entry, rather than an error.
TEST_F(ListClaudeConversationsTest, EmptyTranscriptIsNotListed) {
  write_file(project("p") / (std::string(kId) + ".jsonl"), "");
  EXPECT_TRUE(list_ok().empty());
}

TEST_F(ListClaudeConversationsTest, CompanionTitleIsReadUnlessTheLastWindowHasOne) {
  const auto dir = project("p");
  // The companion lies in a directory named after the conversation, next to the transcript.
  const auto companion = dir / kId / "custom-title.json";
  // The blanks after the object must not keep it from being parsed.
  write_file(companion, R"({"customTitle": "from companion"}  )");

  // Head-only custom title in a long file: the companion is consulted.
  std::vector<json> lines = {line({{"customTitle", "head title"}})};
  // The 199 lines with this filler put more than 199,000 bytes between the title at the head and
  // the end of the file, so the title lies outside the last window.
  const std::string filler(1000, 'x');
  while (lines.size() < 200) lines.push_back(line({{"filler", filler}}));
  write_transcript(dir / (std::string(kId) + ".jsonl"), lines);
  auto listing = list_ok();
  ASSERT_EQ(listing.size(), 1u);
  // The companion beats a custom title that was found at the head alone.
  EXPECT_EQ(listing[0].title, "from companion");

  // With the custom title in the tail the companion is not opened: a
  // directory in its place would otherwise fail the listing.
  lines.push_back(line({{"customTitle", "tail title"}}));
  write_transcript(dir / (std::string(kId) + ".jsonl"), lines);
  std::filesystem::remove(companion);
  // A directory cannot be read as a file, so any attempt to open the companion would show up as an
  // error.
  std::filesystem::create_directories(companion);
  listing = list_ok();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].title, "tail title");

  // Head-only again: now the unreadable companion ends the listing.
  lines.pop_back();
  write_transcript(dir / (std::string(kId) + ".jsonl"), lines);
  // A companion that exists but cannot be read fails the whole listing; it does not just cost this
  // conversation its title.
  EXPECT_FALSE(list_now().ok());
}

TEST_F(ListClaudeConversationsTest, UnusableCompanionIsIgnored) {
  const auto dir = project("p");
  write_transcript(dir / (std::string(kId) + ".jsonl"), {line({{"aiTitle", "ai"}})});
  // An empty file, text that is no JSON, a blank title, and a JSON string of 70,002 bytes where an
  // object belongs. All of them can be read, so they are ignored and the agent title stands,
  // unlike the unreadable companion in the test before.
  for (const std::string& text : {std::string(), std::string("not json"), std::string(R"({"customTitle": "  "})"),
                                 "\"" + std::string(70000, 'a') + "\""}) {
    write_file(dir / kId / "custom-title.json", text);
    const auto listing = list_ok();
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].title, "ai");
  }
}

TEST_F(ListClaudeConversationsTest, NewestFirstThenByIdAndDuplicatesKeepTheNewest) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000000";
  const std::string b = "bbbbbbbb-0000-4000-8000-000000000000";
  const std::string c = "cccccccc-0000-4000-8000-000000000000";
  const std::string d = "dddddddd-0000-4000-8000-000000000000";
  const auto one = project("one");
  const auto two = project("two");
  // Times are in milliseconds. a and b share one, so their IDs have to decide between them; d lies
  // before 1970.
  set_modified(write_transcript(one / (c + ".jsonl"), {line({})}), 5'000);
  set_modified(write_transcript(one / (b + ".jsonl"), {line({})}), 9'000'123);
  set_modified(write_transcript(one / (a + ".jsonl"), {line({})}), 9'000'123);
  set_modified(write_transcript(one / (d + ".jsonl"), {line({})}), -5'000);
  // The same conversation in another project, older and newer.
  set_modified(write_transcript(two / (c + ".jsonl"), {line({{"cwd", "/newer"}})}), 7'000);
  // c's copy is newer (7,000 against 5,000) and replaces it, directory included. a's copy is older
  // (1,000 against 9,000,123) and is dropped. Six files thus make four entries.
  set_modified(write_transcript(two / (a + ".jsonl"), {line({{"cwd", "/older"}})}), 1'000);

  const auto listing = list_ok();
  ASSERT_EQ(listing.size(), 4u);
  EXPECT_EQ(listing[0].session_id, a);
  EXPECT_EQ(listing[0].updated_at, 9'000'123u);
  EXPECT_EQ(listing[0].cwd, "/work/app");
  EXPECT_EQ(listing[1].session_id, b);
  EXPECT_EQ(listing[2].session_id, c);
  EXPECT_EQ(listing[2].cwd, "/newer");
  EXPECT_EQ(listing[2].updated_at, 7'000u);
  EXPECT_EQ(listing[3].session_id, d);
  // A time before 1970 has no unsigned form, so it is reported as absent and the entry goes last.
  EXPECT_EQ(listing[3].updated_at, std::nullopt);
}

// A store whose conversations outweigh what a listing keeps: the listing
// holds the newest of them, in order, up to its bound, whichever order the
// directories give the files in and wherever a conversation's newer copy
// lies.
TEST_F(ListClaudeConversationsTest, AStorePastTheListingsBoundKeepsItsNewestConversations) {
  // Working directories of 60,000 bytes: some 1,117 conversations fill the
  // listing's 64 MiB.
  const std::string folder = "/" + std::string(59'999, 'f');
  // Copies get another directory of the same length, so an entry shows which file it came from
  // while its size stays equal.
  const std::string moved = "/" + std::string(59'999, 'm');
  struct Listed {
    std::string id;
    std::uint64_t at;
    std::string cwd;
  };
  std::vector<Listed> winners;
  const auto one = project("one");
  const auto two = project("two");
  // Written as text: the tests' own unoptimised JSON writer would take long.
  const auto save = [](const std::filesystem::path& file, const std::string& cwd, std::int64_t at) {
    write_file(file, R"({"cwd":")" + cwd + "\"}\n");
    set_modified(file, at);
  };
  for (std::size_t i = 0; i < 1'150; ++i) {
    // Room for 36 characters and the closing zero.
    char id[37];
    // The counter fills the first eight hex digits, so i = 26 gives
    // 0000001a-0000-4000-8000-000000000000.
    std::snprintf(id, sizeof id, "%08zx-0000-4000-8000-000000000000", i);
    const std::int64_t at = 1'000'000 + static_cast<std::int64_t>(i) * 1'000;
    save(one / (std::string(id) + ".jsonl"), folder, at);
    Listed winner{id, static_cast<std::uint64_t>(at), folder};
    // Every 25th has a copy in another project, newer or older by turns.
    if (i % 25 == 0) {
      // The shift of 500 is smaller than the 1,000 between neighbours, so a copy changes neither
      // the order nor makes a tie. For i = 50 the copy at 1,050,500 beats 1,050,000; for i = 25
      // the copy at 1,024,500 loses to 1,025,000.
      const std::int64_t copy_at = i % 50 == 0 ? at + 500 : at - 500;
      save(two / (std::string(id) + ".jsonl"), moved, copy_at);
      if (copy_at > at) winner = {id, static_cast<std::uint64_t>(copy_at), moved};
    }
    winners.push_back(std::move(winner));
  }
  // Comparing times is enough, as no two are equal.
  std::sort(winners.begin(), winners.end(), [](const Listed& a, const Listed& b) { return a.at > b.at; });
  std::size_t held = 0;
  std::size_t kept = 0;
  for (const Listed& winner : winners) {
    const std::size_t bytes = winner.id.size() + winner.cwd.size();
    // Works out the bound separately from the listing: ID and directory count 36 + 60,000 = 60,036
    // bytes, and 1,117 of them come to 67,060,212, while one more would pass 67,108,864. The first
    // entry is kept whatever its size, and the count ends at the first that does not fit.
    if (kept > 0 && held + bytes > limit_bytes("listed_conversation_bytes")) break;
    held += bytes;
    ++kept;
  }
  // Makes sure that the bound was reached; otherwise the test would pass without trying it.
  ASSERT_LT(kept, winners.size());

  const auto listing = list_ok();
  ASSERT_EQ(listing.size(), kept);
  // ASSERT stops at the first difference, since one shifted entry would make all those after it
  // differ too.
  for (std::size_t at = 0; at < kept; ++at) {
    ASSERT_EQ(listing[at].session_id, winners[at].id) << at;
    ASSERT_EQ(listing[at].updated_at, winners[at].at) << at;
    ASSERT_EQ(listing[at].cwd, winners[at].cwd) << at;
  }
}

// A link to a project and a plain file beside it neither add an entry nor make the listing fail.
TEST_F(ListClaudeConversationsTest, OnlyRealProjectDirectoriesAreScanned) {
  const auto real = project("real");
  write_transcript(real / (std::string(kId) + ".jsonl"), {line({})});
  std::filesystem::create_directory_symlink(real, projects() / "linked");
  write_file(projects() / "stray-file.jsonl", "x");
  const auto listing = list_ok();
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].session_id, kId);
}

TEST_F(ListClaudeConversationsTest, UnreadableProjectsDirectoryFails) {
  // A path that exists but is no directory is an error, whereas a missing one lists nothing. The
  // text after ".: " is the system's cause, so the test compares just the part before it.
  write_file(projects(), "a file where the directory belongs");
  auto result = list_now();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().display().starts_with("Could not read Claude Code's projects directory.: "))
      << result.error().display();
}

}  // namespace
}  // namespace tidewharf::list_claude_conversations_test
