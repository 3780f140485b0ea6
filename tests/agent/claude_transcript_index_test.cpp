/*
 * Writes small JSONL transcripts to a temporary file, indexes them with index_claude_transcript
 * and checks what the index kept. The first two tests are about titles and directories and run
 * scan_transcript_window on the same text, so that the index and the listing are held to the same
 * answers. The others are about the links between records: which ids are kept, where their lines
 * lie, and how parents read and change. Expected offsets count on each record ending in a single
 * line feed, which lines() adds.
 */
#include "agent/claude_transcript_index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/claude_store.hpp"
#include "agent/list_claude_conversations.hpp"
#include "records/title.hpp"
#include "runtime/limits.hpp"
#include "runtime/random_uuid.hpp"

namespace tidewharf::claude_transcript_index_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

class ClaudeTranscriptIndexTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  // The unnamed stream is destroyed at the end of its statement, which writes the text out and
  // closes the file before it is opened for reading. Binary mode keeps the bytes on disk equal to
  // `text`, so that text.size() is the file's length and offsets can be worked out from the
  // strings.
  Result<ClaudeTranscriptIndex> index(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    auto file = platform::ReadOnlyFile::open(path_);
    if (!file) return std::move(file).error();
    return index_claude_transcript(*file, text.size(), kId);
  }

  static std::string lines(const std::vector<std::string>& records) {
    std::string text;
    for (const auto& record : records) text += record + "\n";
    return text;
  }

  static std::optional<RecordKey> parent_of(const ClaudeTranscriptIndex& index, std::string_view id) {
    return index.parent(*index.position(record_key(id)));
  }

  // GoogleTest makes a new fixture for each test, so each gets its own random name and tests
  // running side by side do not share a file.
  fs::path path_ = fs::temp_directory_path() / ("tidewharf-index-" + random_uuid() + ".jsonl");
};

// The first pass keeps only the members it reads; what it keeps must read as
// the fully parsed record does, which is how the listing reads the same lines.
TEST_F(ClaudeTranscriptIndexTest, RecordsReadAsTheFullyParsedOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::optional<std::string> title;
    std::optional<std::string> cwd;
  };
  // Each row fixes title and directory by hand. In the first, 7 is no object and the image block
  // has the wrong type, so "this" wins although its text stands before its type. In the row with a
  // repeated message the last value "flat" has no content, so the title comes from the second
  // line. In the last row the empty aiTitle gives way to the user text, while relocatedCwd
  // replaces the earlier "/w".
  const std::vector<Case> cases = {
      {"first text block, whatever the order of members",
       {R"({"message":{"content":[7,{"type":"image","text":"not this"},{"text":"this","type":"text","cache":{"a":[1,2]}},{"type":"text","text":"nor this"}]},"type":"user","cwd":"/w"})"},
       "this", "/w"},
      {"a repeated message counts as its last value",
       {R"({"type":"user","cwd":"/w","message":{"content":"hidden"},"message":"flat"})",
        R"({"type":"user","message":{"content":"second"}})"},
       "second", "/w"},
      {"a repeated content counts as its last value",
       {R"({"type":"user","cwd":"/w","message":{"content":"hidden","content":{"text":"x"}}})",
        R"({"type":"user","message":{"content":[{"type":"text","text":"second"}]}})"},
       "second", "/w"},
      {"a blank first text block gives no text",
       {R"({"type":"user","cwd":"/w","message":{"content":[{"type":"text","text":"  "},{"type":"text","text":"later"}]}})",
        R"({"type":"user","message":{"content":"next"}})"},
       "next", "/w"},
      {"a text block whose text is not a string is passed over",
       {R"({"type":"user","cwd":"/w","message":{"content":[{"type":"text","text":{"t":"x"}},{"type":"text","text":"real"}]}})"},
       "real", "/w"},
      {"members that are objects or arrays count for nothing",
       {R"({"cwd":{"p":"/x"},"customTitle":["t"],"type":"user","message":{"content":"q"}})",
        R"({"cwd":"/w","aiTitle":{"a":1},"summary":"  ","type":{"x":"user"}})"},
       "q", "/w"},
      {"a repeated member whose last value is not a string",
       {R"({"cwd":"/first","cwd":{},"customTitle":"t","customTitle":[],"type":"user","message":{"content":"q"}})",
        R"({"cwd":"/w"})"},
       "q", "/w"},
      {"lines that are not objects, and members nested deeper",
       {R"([{"cwd":"/x"}])", R"("text")", "3",
        R"({"cwd":"/w","summary":"s","nested":{"customTitle":"no","message":{"content":"no"}},"type":"user"})"},
       "s", "/w"},
      {"escapes", {R"({"type":"user","cwd":"/w","message":{"content":"caf\u00e9 \ud83d\ude00 \"q\"\n"}})"},
       "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\"\n", "/w"},
      {"the first user text stays the first",
       {R"({"type":"user","cwd":"/w","message":{"content":"first"}})",
        R"({"type":"user","message":{"content":"second"},"aiTitle":"","relocatedCwd":"/moved"})"},
       "first", "/moved"},
  };
  for (const auto& c : cases) {
    const std::string text = lines(c.records);
    auto indexed = index(text);
    ASSERT_TRUE(indexed.ok()) << c.name << ": " << indexed.error().display();
    // The table catches an error that both readers share; the comparison with the listing's scan
    // catches one that only the index has.
    TranscriptScan listed;
    scan_transcript_window(text, kId, true, false, listed);
    const ClaudeRecordScan& found = indexed->records;
    EXPECT_EQ(found.title(), c.title) << c.name;
    EXPECT_EQ(found.cwd, c.cwd) << c.name;
    EXPECT_EQ(found.custom_title, listed.records.custom_title) << c.name;
    EXPECT_EQ(found.agent_title, listed.records.agent_title) << c.name;
    EXPECT_EQ(found.summary, listed.records.summary) << c.name;
    EXPECT_EQ(found.first_user_text, listed.records.first_user_text) << c.name;
    EXPECT_EQ(found.cwd, listed.records.cwd) << c.name;
  }
}

// A first prompt longer than the head window that the listing reads: the
// listing makes its title of the part it read, the loader of the whole line,
// and the two agree, wherever the window cuts the text (inside an escape, a
// surrogate pair or a character). A cut line whose record is not yet known
// as the conversation's user text gives no title.
TEST_F(ClaudeTranscriptIndexTest, APromptCutByTheHeadWindowTitlesTheListingAsTheLoader) {
  // Ends just before the content value, so each case adds the value and closes the two braces. The
  // directory and the user type stand before the text and are thus read before a cut inside it.
  const std::string head = R"({"parentUuid":null,"isSidechain":false,"cwd":"/w","sessionId":")" + std::string(kId) +
                           R"(","type":"user","message":{"role":"user","content":)";
  // Whole pieces are added until the text has at least 100,000 bytes; transcript_window_bytes must
  // stay below that for the cut to fall inside the text.
  const auto repeated = [](const std::string& piece) {
    std::string text;
    while (text.size() < 100'000) text += piece;
    return text;
  };
  struct Case {
    std::string name;
    std::string line;
    bool titled;  // the listing finds the title
  };
  std::vector<Case> cases = {
      {"plain text", head + R"(")" + repeated("a") + R"("}})", true},
      {"a text block", head + R"([{"type":"text","text":")" + repeated("b") + R"("}]}})", true},
      {"the record's type after its text",
       R"({"cwd":"/w","message":{"content":")" + repeated("c") + R"("},"type":"user"})", false},
      {"a side conversation", R"({"isSidechain":true,"type":"user","message":{"content":")" + repeated("d") + R"("}})",
       false},
      {"less than a title's length read",
       R"({"cwd":"/)" + std::string(64'800, 'w') + R"(","type":"user","message":{"content":")" + repeated("e") + R"("}})",
       false},
  };
  // The window's end at every place inside a six-byte escape, a
  // twelve-byte surrogate pair and a three-byte character.
  for (std::size_t pad = 0; pad < 12; ++pad) {
    // Twelve paddings suffice because 12 is a multiple of each piece's length: the six-byte
    // escapes meet each cut place twice, the three-byte characters four times.
    const std::string padding(pad, 'p');
    const std::string place = ", " + std::to_string(pad);
    cases.push_back({"escapes" + place, head + R"(")" + padding + repeated(R"(\u00e9)") + R"("}})", true});
    cases.push_back({"surrogates" + place, head + R"(")" + padding + repeated(R"(\ud83d\ude00)") + R"("}})", true});
    cases.push_back({"characters" + place, head + R"(")" + padding + repeated("\xe2\x82\xac") + R"("}})", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.line + "\n" + R"({"type":"assistant","cwd":"/w"})" + "\n";
    auto indexed = index(text);
    ASSERT_TRUE(indexed.ok()) << indexed.error().display();
    TranscriptScan listed;
    scan_transcript_window(std::string_view(text).substr(0, limit_bytes("transcript_window_bytes")), kId, false, true, listed);
    if (!c.titled) {
      EXPECT_EQ(listed.records.first_user_text, std::nullopt);
      continue;
    }
    ASSERT_TRUE(indexed->records.first_user_text.has_value());
    // A UTF-8 character has up to four bytes, so a title cut at a character's start can fall three
    // bytes short of the limit. The bound also rules out an agreement on two much shorter texts.
    EXPECT_GE(indexed->records.first_user_text->size(), limit_bytes("title_bytes") - 3);
    EXPECT_EQ(listed.records.first_user_text, indexed->records.first_user_text);
    EXPECT_EQ(listed.records.cwd, "/w");
  }
}

TEST_F(ClaudeTranscriptIndexTest, LinksAndCompactionsAreTakenAsParsed) {
  // Holds what a partial reader could lose: a decoy under compact_metadata, a fraction, a negative
  // number, the largest unsigned 64-bit number, a repeated key and nested empty arrays.
  const std::string compaction =
      R"({"uuid":"d","parentUuid":"c","type":"system","subtype":"compact_boundary","compact_metadata":{"x":1},)"
      R"("compactMetadata":{"preservedSegment":{"anchorUuid":"a","headUuid":"c","tailUuid":"c"},)"
      R"("n":[1.5,-2,18446744073709551615,null,true,{"k":"v","k":"w"},[[]]]}})";
  // Six lines give four records. The second has an object as its id, and the third's last uuid is
  // an array, so both drop out; c stays, but its last parentUuid is an object and leaves it
  // without a parent.
  const std::vector<std::string> records = {
      R"({"uuid":"a","parentUuid":null,"type":"user","cwd":"/w","message":{"content":"q"}})",
      R"({"uuid":{"x":1},"type":"assistant"})",
      R"({"uuid":"b","uuid":["b"],"type":"assistant"})",
      R"({"uuid":"c","parentUuid":"a","parentUuid":{},"type":"assistant"})",
      compaction,
      R"({"uuid":"e","parentUuid":"d","type":"system"})",
  };
  auto indexed = index(lines(records));
  ASSERT_TRUE(indexed.ok()) << indexed.error().display();
  // Only the records whose id is a text are kept, each found by its id.
  EXPECT_EQ(indexed->record_count(), 4u);
  for (const char* id : {"a", "c", "d", "e"}) {
    ASSERT_NE(indexed->find(id), nullptr) << id;
    EXPECT_EQ(indexed->find(id)->id, record_key(id)) << id;
  }
  EXPECT_EQ(indexed->find("b"), nullptr);
  EXPECT_EQ(parent_of(*indexed, "c"), std::nullopt);
  EXPECT_EQ(parent_of(*indexed, "d"), record_key("c"));
  EXPECT_EQ(parent_of(*indexed, "e"), record_key("d"));
  // The plain system record e is the last line yet does not become the leaf; the compaction
  // boundary d before it does.
  EXPECT_EQ(indexed->leaf, record_key("d"));
  ASSERT_EQ(indexed->compactions.size(), 1u);
  EXPECT_EQ(indexed->compactions[0], json::parse(compaction)["compactMetadata"]);
  // d is the fifth line, so its offset is the four lines before it with a line feed each. Its
  // length counts its own line feed as well.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < 4; ++i) offset += records[i].size() + 1;
  EXPECT_EQ(indexed->find("d")->offset, offset);
  EXPECT_EQ(indexed->find("d")->length, compaction.size() + 1);
}

// Of lines that repeat an id the last one counts, wherever the id falls among
// the others; ids that differ in one character stay apart.
TEST_F(ClaudeTranscriptIndexTest, ARepeatedIdKeepsItsLastLine) {
  // Five lines, four ids: the second n1 replaces the first, and its parent moves from m to n2.
  const std::vector<std::string> records = {
      R"({"uuid":"m","parentUuid":null,"type":"user","cwd":"/w","message":{"content":"q"}})",
      R"({"uuid":"n1","parentUuid":"m","type":"assistant"})",
      R"({"uuid":"n2","parentUuid":"m","type":"assistant"})",
      R"({"uuid":"n1","parentUuid":"n2","type":"assistant"})",
      R"({"uuid":"a","parentUuid":"n1","type":"user"})",
  };
  auto indexed = index(lines(records));
  ASSERT_TRUE(indexed.ok()) << indexed.error().display();
  EXPECT_EQ(indexed->record_count(), 4u);
  ASSERT_NE(indexed->find("n1"), nullptr);
  EXPECT_EQ(parent_of(*indexed, "n1"), record_key("n2"));
  EXPECT_EQ(indexed->find("n1")->offset, records[0].size() + records[1].size() + records[2].size() + 3);
  EXPECT_EQ(parent_of(*indexed, "n2"), record_key("m"));
  EXPECT_NE(record_key("n1"), record_key("n2"));
  EXPECT_EQ(indexed->leaf, record_key("a"));
}

// A compaction relinks records: each parent reads back as it was set, whether
// it is the line before, another line, or none.
TEST_F(ClaudeTranscriptIndexTest, ParentsReadBackAsTheyWereSet) {
  auto indexed = index(lines({
      R"({"uuid":"a","parentUuid":null,"type":"user","cwd":"/w","message":{"content":"q"}})",
      R"({"uuid":"b","parentUuid":"a","type":"assistant"})",
      R"({"uuid":"c","parentUuid":"a","type":"assistant"})",
  }));
  ASSERT_TRUE(indexed.ok()) << indexed.error().display();
  const std::size_t b = *indexed->position(record_key("b"));
  const std::size_t c = *indexed->position(record_key("c"));
  EXPECT_EQ(indexed->named_parents.size(), 1u) << "only c's parent is not the line before";
  // The steps set a parent to the line before, none, a later line, an id no record has, and the
  // record itself. By the rule that named_parents holds only parents other than the line before, c
  // to b empties it, b to c and c to x make two entries, b to a and c to none empty it again, and
  // b to b leaves one.
  const struct {
    std::size_t line;
    std::optional<RecordKey> parent;
  } steps[] = {
      {c, record_key("b")}, {b, std::nullopt}, {b, record_key("c")}, {c, record_key("x")},
      {b, record_key("a")}, {c, std::nullopt}, {b, record_key("b")},
  };
  // Indexed by position, which here is the line's number from 0: a, b and c are 0, 1 and 2. It
  // starts with the parents the transcript names.
  std::optional<RecordKey> expected[] = {std::nullopt, record_key("a"), record_key("a")};
  for (const auto& step : steps) {
    indexed->set_parent(step.line, step.parent);
    expected[step.line] = step.parent;
    for (std::size_t line = 0; line < 3; ++line) EXPECT_EQ(indexed->parent(line), expected[line]) << line;
  }
  EXPECT_EQ(indexed->named_parents.size(), 1u) << "only b's own id is not the line before";
}

}  // namespace
}  // namespace tidewharf::claude_transcript_index_test
