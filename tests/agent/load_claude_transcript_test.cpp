/*
 * Writes small conversations as JSON lines to the transcript path of the fixture's store, runs
 * load_claude_transcript on them and compares the messages, title, directory, token count or error
 * text that come back. Records are built with user, assistant and text, and are linked through
 * uuid and parentUuid, which decide what belongs to the conversation and in what order. The loader
 * gets convert, normalize and embed as its translation, so the tests control what a record turns
 * into. The last test also runs list_claude_conversations over the same files and expects both to
 * agree.
 */
#include "agent/load_claude_transcript.hpp"

#include <gtest/gtest.h>

#include "agent/claude_store_fixture.hpp"
#include "agent/list_claude_conversations.hpp"
#include "support/run_async.hpp"

namespace tidewharf::load_claude_transcript_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both the transcript's file name and the sessionId of each record made by user. The two have to
// match, since a record with another sessionId fails the load.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Puts a tool message in its starting state: running, with the five other flags false. A test can
// then tell from the flags whether the loader moved the call on to completed, failed or cancelled.
json tool_flags(json message) {
  for (const char* flag : {"needs_approval", "completed", "rejected", "cancelled", "failed"}) message[flag] = false;
  message["running"] = true;
  return message;
}

// A small stand-in for the message translation: user and assistant text
// blocks become text messages with the record's uuid, tool_use blocks tool
// messages with the block's id, a compact boundary a "compact" tool.
Result<std::vector<json>> convert(const json& record) {
  std::vector<json> messages;
  const std::string type = record.value("type", "");
  const json uuid = record.value("uuid", json());
  if (type == "system") {
    if (record.value("subtype", "") == "compact_boundary") {
      messages.push_back(tool_flags({{"id", uuid}, {"type", "tool"}, {"name", "compact"}}));
    }
    return messages;
  }
  // Lets a test mark a record that must not reach the converter. System records have already
  // returned above, so the mark has no effect on them.
  if (record.value("reject", false)) return Error("The converter refused a record.");
  const json content = record.contains("message") ? record["message"].value("content", json()) : json();
  if (content.is_string()) {
    messages.push_back({{"id", uuid}, {"role", type}, {"type", "text"}, {"text", content}});
    return messages;
  }
  // Null or otherwise shaped content gives an empty list rather than an error, so such a record
  // adds no message.
  if (!content.is_array()) return messages;
  for (const json& block : content) {
    const std::string kind = block.value("type", "");
    if (kind == "text") messages.push_back({{"id", uuid}, {"role", type}, {"type", "text"}, {"text", block["text"]}});
    if (kind == "tool_use") {
      messages.push_back(tool_flags({{"id", block["id"]},
                                     {"type", "tool"},
                                     {"name", block["name"]},
                                     {"file_path", block.value("file_path", json())}}));
    }
  }
  return messages;
}

// Accepts only an object with a filePath and gives a fixed patch, so the path is the one part that
// varies with the input. The error branch stands for a tool result that is not a file edit.
Result<std::vector<FileChange>> normalize(const json& value) {
  if (!value.is_object() || !value.contains("filePath")) return Error("No file edit.");
  FileChange change;
  change.path = value["filePath"];
  change.patch = "@@ -1 +1 @@\n-a\n+b\n";
  return std::vector<FileChange>{change};
}

// Text without an image mark comes back unchanged and leaves the count alone. Otherwise the count
// goes up by one, not by a real size, and the base directory is added to the text, so a test can
// see which directory the loader passed: "![x](a.png)" with /w ends in "[embedded from /w]".
std::string embed(std::string text, const fs::path& base, std::uint64_t& added) {
  if (text.find("![") == std::string::npos) return text;
  ++added;
  return text + " [embedded from " + base.string() + "]";
}

// Carries cwd and sessionId, which assistant leaves out, so a test's directory and conversation
// come from its user records unless it adds the fields elsewhere. The parent is json rather than a
// string so that nullptr can mark a root.
json user(const std::string& uuid, const json& parent, json content) {
  return {{"type", "user"}, {"uuid", uuid}, {"parentUuid", parent}, {"cwd", "/w"}, {"sessionId", kId},
          {"message", {{"content", std::move(content)}}}};
}

json assistant(const std::string& uuid, const json& parent, json content) {
  return {{"type", "assistant"}, {"uuid", uuid}, {"parentUuid", parent}, {"message", {{"content", std::move(content)}}}};
}

// json::array keeps the outer level an array; the inner braces hold key and value pairs and so
// become one object, giving a list with a single text block.
json text(const std::string& words) { return json::array({{{"type", "text"}, {"text", words}}}); }

class LoadClaudeTranscriptTest : public testing_support::ClaudeStoreTest {
 protected:
  fs::path transcript_path() { return project("p") / (std::string(kId) + ".jsonl"); }

  // Ends each record with a line feed but adds the tail as it is, so a test can leave the last
  // line unfinished. Tests call this repeatedly and count on the earlier contents being replaced.
  void write(const std::vector<json>& records, const std::string& tail = "") {
    std::string data;
    for (const auto& record : records) data += record.dump() + "\n";
    write_file(transcript_path(), data + tail);
  }

  // The coroutine captures id by reference, which holds because id lives in this frame until
  // run_async has returned its result. Taking the result out counts on the task having filled the
  // optional.
  Result<LoadedTranscript> load(std::string id = kId) {
    auto loaded = testing_support::run_async([&]() -> Task<std::optional<Result<LoadedTranscript>>> {
      co_return co_await load_claude_transcript(Agent::ClaudeCode, id, TranscriptTranslation{convert, normalize, embed});
    });
    return std::move(*loaded);
  }

  // Uses ADD_FAILURE because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one. The test is marked as failed but goes on with an empty transcript.
  LoadedTranscript load_ok() {
    auto loaded = load();
    if (!loaded) {
      ADD_FAILURE() << loaded.error().display();
      return {};
    }
    return std::move(*loaded);
  }

  // The mirror of load_ok: an unexpected success fails the test and gives an empty string, which
  // then also differs from the expected message.
  std::string load_error() {
    auto loaded = load();
    if (loaded) {
      ADD_FAILURE() << "the load succeeded";
      return {};
    }
    return loaded.error().display();
  }

  static std::vector<std::string> ids(const LoadedTranscript& loaded) {
    std::vector<std::string> found;
    for (const auto& message : loaded.messages) found.push_back(message["id"]);
    return found;
  }
};

// An unfinished last line is ignored as long as no line feed follows it. The title keeps the first
// message's own text, while the message shows the text after embed.
TEST_F(LoadClaudeTranscriptTest, CutOffLastLineAndInvalidLines) {
  const std::vector<json> records = {user("u1", nullptr, "hello ![x](a.png)"), assistant("a1", "u1", text("hi"))};
  write(records, R"({"type": "user", "uuid": "u2", "parentUuid": "a1", "message": {"con)");
  auto loaded = load_ok();
  EXPECT_EQ(ids(loaded), (std::vector<std::string>{"u1", "a1"}));
  EXPECT_EQ(loaded.working_directory, fs::path("/w"));
  EXPECT_EQ(loaded.title, "hello ![x](a.png)");
  EXPECT_EQ(loaded.messages[0]["text"], "hello ![x](a.png) [embedded from /w]");
  EXPECT_EQ(loaded.embedded_image_bytes, 1u);

  // The same cut-off line, now ended by a line feed, counts as a complete line and fails the load.
  // The line feed is a separate literal because a raw string does not read escapes.
  write(records, R"({"type": "user", "uuid": "u2", "parentUuid": "a1", "message": {"con)" "\n");
  EXPECT_TRUE(load_error().starts_with("The saved Claude Code conversation contains invalid JSON.: "));
  // An empty line between two valid records is invalid JSON too and is not skipped.
  write_file(transcript_path(), records[0].dump() + "\n\n" + records[1].dump() + "\n");
  EXPECT_TRUE(load_error().starts_with("The saved Claude Code conversation contains invalid JSON.: "));
}

// Lines far longer than one read of the file, and line feeds just before, on
// and just after the end of a read: every record is found at its offset and
// read back whole, and a long first message's title is its first 1,024 bytes.
TEST_F(LoadClaudeTranscriptTest, LongLinesAndLineFeedsAnywhereInARead) {
  constexpr std::size_t kRead = 64 * 1024;
  // Each piece is 14 bytes, so byte 1,024 falls after 73 whole pieces and "ca", and the title's
  // cut does not split the two-byte letter. The quotes, line feed and tab are escaped by dump,
  // which keeps the record on one line.
  std::string long_text;
  while (long_text.size() < (1u << 20)) long_text += "caf\xc3\xa9 \"line\"\n\t";
  std::string data = user("u0", nullptr, long_text).dump() + "\n";
  std::vector<std::string> expected = {"u0"};
  for (int i = 1; i <= 6; ++i) {
    const std::string id = "a" + std::to_string(i);
    // The record's length with empty text, plus its line feed. Each 'p' then adds exactly one
    // byte, since it needs no escaping.
    const std::size_t bare = assistant(id, expected.back(), text("")).dump().size() + 1;
    // Picks the size the file should have after this record: for i = 1 a multiple of kRead, for 2
    // one byte more, for 3 one byte less, then the same again. The line feed is the last byte
    // before that point.
    std::size_t end = (data.size() / kRead + 1) * kRead - 1 + static_cast<std::size_t>(i % 3);
    // The target may be too close to hold even an empty record. After record 3 the file ends one
    // byte short of a multiple, so record 4 would have a single byte of room; moving on by one
    // read also keeps the unsigned subtraction below from wrapping.
    if (end < data.size() + bare) end += kRead;
    data += assistant(id, expected.back(), text(std::string(end - data.size() - bare, 'p'))).dump() + "\n";
    ASSERT_EQ(data.size(), end);
    expected.push_back(id);
  }
  // The text string is never closed and runs over more than four reads, so the unfinished line has
  // to be recognised across them.
  const std::string cut_off =
      R"({"type": "user", "uuid": "late", "parentUuid": "a6", "message": {"content": ")" + std::string(300000, 'x');
  write_file(transcript_path(), data + cut_off);
  auto loaded = load_ok();
  EXPECT_EQ(ids(loaded), expected);
  EXPECT_TRUE(loaded.title == long_text.substr(0, 1024)) << "the title is not the first message's start";
  // EXPECT_EQ would print both strings on a mismatch, each over a megabyte long.
  EXPECT_TRUE(loaded.messages.front()["text"] == long_text);

  write_file(transcript_path(), data + cut_off + "\n");
  EXPECT_TRUE(load_error().starts_with("The saved Claude Code conversation contains invalid JSON.: "));
}

// Following parentUuid back from the last record gives u2, a1, u1. b1 also hangs on u1 but is no
// ancestor of u2, so it is left out without being converted.
TEST_F(LoadClaudeTranscriptTest, OnlyTheLastBranchIsLoaded) {
  json rejected = assistant("b1", "u1", text("other branch"));
  rejected["reject"] = true;  // converting it would fail the load
  write({user("u1", nullptr, "start"), rejected, assistant("a1", "u1", text("kept")), user("u2", "a1", "more")});
  EXPECT_EQ(ids(load_ok()), (std::vector<std::string>{"u1", "a1", "u2"}));
}

// The side record is in the file, yet counts as absent: a1 names it as parent, and the load fails
// instead of stepping over it to u1. Its foreign sessionId does not raise an error of its own.
TEST_F(LoadClaudeTranscriptTest, SideConversationsAreInvisible) {
  json side = assistant("s1", "u1", text("aside"));
  side["isSidechain"] = true;
  side["cwd"] = "/side";
  side["sessionId"] = "another";
  write({user("u1", nullptr, "start"), side, assistant("a1", "s1", text("answer"))});
  EXPECT_EQ(load_error(), "Claude Code's saved conversation has a missing parent message.");
}

// The chain from n ends at c1, which has no parent. The records from h to t are put in right after
// the anchor c1 and before n, while r, the parent of h, stays out.
TEST_F(LoadClaudeTranscriptTest, PreservedSegmentIsSplicedAfterItsAnchor) {
  json boundary = {{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"}, {"parentUuid", nullptr},
                   {"compactMetadata", {{"preservedSegment", {{"anchorUuid", "c1"}, {"headUuid", "h"}, {"tailUuid", "t"}}}}}};
  write({user("r", nullptr, "root"), user("h", "r", "head"), assistant("t", "h", text("tail")), boundary,
         user("n", "c1", "after")});
  EXPECT_EQ(ids(load_ok()), (std::vector<std::string>{"c1", "h", "t", "n"}));
}

TEST_F(LoadClaudeTranscriptTest, PreservedListIsLoadedInItsOrderUnlessAMemberIsMissing) {
  auto boundary = [](json uuids, json parent = nullptr) {
    return json{{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"}, {"parentUuid", parent},
                {"compact_metadata", {{"preserved_messages", {{"anchor_uuid", "c1"}, {"uuids", std::move(uuids)}}}}}};
  };
  // In the file and by their parents the order is p1, p3, p2. The list below names p1, p2, p3, so
  // the result shows which of the two orders counts.
  const std::vector<json> head = {user("p1", nullptr, "one"), user("p3", "p1", "three"), user("p2", "p3", "two")};
  auto records = head;
  records.push_back(boundary({"p1", "p2", "p3"}));
  records.push_back(user("n", "c1", "after"));
  write(records);
  EXPECT_EQ(ids(load_ok()), (std::vector<std::string>{"c1", "p1", "p2", "p3", "n"}));

  records = head;
  // No record is called "gone", so the whole list is dropped, not just that member. p1 still
  // appears, but before c1, because here it is the boundary's parent.
  records.push_back(boundary({"p1", "gone"}, "p1"));
  records.push_back(user("n", "c1", "after"));
  write(records);
  EXPECT_EQ(ids(load_ok()), (std::vector<std::string>{"p1", "c1", "n"}));

  records = head;
  records.push_back(boundary("not a list"));
  write(records);
  EXPECT_EQ(load_error(), "Saved compaction has no preserved message list.");
}

// Messages m0 to m249 make 250, of which the last hundred are m150 to m249.
TEST_F(LoadClaudeTranscriptTest, KeepsTheLastHundredAndReplacesById) {
  std::vector<json> records = {user("m0", nullptr, "first")};
  for (int i = 1; i < 250; ++i) records.push_back(user("m" + std::to_string(i), "m" + std::to_string(i - 1), "x"));
  write(records);
  auto loaded = load_ok();
  ASSERT_EQ(loaded.messages.size(), 100u);
  EXPECT_EQ(loaded.messages.front()["id"], "m150");
  EXPECT_EQ(loaded.messages.back()["id"], "m249");

  // Both calls use the tool id T. The later one replaces the earlier in place, so T stays between
  // u1 and u2 but carries the name "command".
  auto call = [](const std::string& uuid, const std::string& parent, const char* name) {
    return assistant(uuid, parent, json::array({{{"type", "tool_use"}, {"id", "T"}, {"name", name}}}));
  };
  write({user("u1", nullptr, "go"), call("a1", "u1", "read"), user("u2", "a1", "on"), call("a2", "u2", "command")});
  loaded = load_ok();
  ASSERT_EQ(ids(loaded), (std::vector<std::string>{"u1", "T", "u2"}));
  EXPECT_EQ(loaded.messages[1]["name"], "command");
}

TEST_F(LoadClaudeTranscriptTest, CompactSummaryBecomesTheCompactionOutput) {
  json boundary = {{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"}, {"parentUuid", "u1"}};
  json summary = user("s1", "c1", "What happened so far");
  // Marked this way, the user record is no message of its own; its text becomes the output of the
  // compact tool message from the boundary before it.
  summary["isCompactSummary"] = true;
  write({user("u1", nullptr, "start"), boundary, summary});
  auto loaded = load_ok();
  EXPECT_EQ(ids(loaded), (std::vector<std::string>{"u1", "c1"}));
  EXPECT_EQ(loaded.messages[1]["output"], "What happened so far");
  EXPECT_TRUE(loaded.messages[1]["cancelled"].get<bool>());  // its result never came
}

TEST_F(LoadClaudeTranscriptTest, ToolResults) {
  auto call = [](const std::string& uuid, const std::string& parent, const std::string& id, const char* name) {
    return assistant(uuid, parent,
                     json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"file_path", "/w/f.txt"}}}));
  };
  auto result = [](const std::string& id, json content, json is_error) {
    return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)}, {"is_error", is_error}};
  };
  json failed = user("r1", "t1", json::array({result("T1", "it broke", true)}));
  // A null error flag counts as success, and the two text blocks are joined with a line feed into
  // "a\nb".
  json joined = user("r2", "t2", json::array({result("T2", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}), nullptr)}));
  // Content without text blocks is kept as indented JSON, so the output still shows what the tool
  // returned.
  json image_content = json::array({{{"type", "image"}, {"source", "x"}}});
  json imaged = user("r3", "t3", json::array({result("T3", image_content, false)}));
  json patched = user("r4", "t4", json::array({result("T4", "ok", false)}));
  patched["toolUseResult"] = {{"filePath", "/w/f.txt"}};
  // The record holds two results but one toolUseResult, so the edit cannot be tied to either call.
  // T5 gets no changes although normalize would accept the value, and the result for an unknown id
  // does not fail the load.
  json two = user("r5", "t5", json::array({result("T5", "ok", false), result("unknown", "ok", false)}));
  two["toolUseResult"] = {{"filePath", "/w/f.txt"}};
  // Every call but T6 is followed by its result. T6 is still open when the transcript ends, so it
  // must come out as cancelled and no longer running.
  write({user("u", nullptr, "go"), call("t1", "u", "T1", "command"), failed, call("t2", "r1", "T2", "read"), joined,
         call("t3", "r2", "T3", "read"), imaged, call("t4", "r3", "T4", "patch"), patched, call("t5", "r4", "T5", "patch"),
         two, call("t6", "r5", "T6", "command")});
  auto loaded = load_ok();
  std::map<std::string, json> by_id;
  for (const auto& message : loaded.messages) by_id[message["id"]] = message;
  EXPECT_TRUE(by_id["T1"]["failed"].get<bool>());
  EXPECT_FALSE(by_id["T1"]["running"].get<bool>());
  EXPECT_EQ(by_id["T1"]["error"], "it broke");
  EXPECT_EQ(by_id["T1"]["output"], "it broke");
  EXPECT_TRUE(by_id["T2"]["completed"].get<bool>());
  EXPECT_EQ(by_id["T2"]["output"], "a\nb");
  EXPECT_EQ(by_id["T2"]["error"], nullptr);
  EXPECT_EQ(by_id["T3"]["output"], image_content.dump(2));
  ASSERT_TRUE(by_id["T4"].contains("changes"));
  EXPECT_EQ(by_id["T4"]["changes"][0]["path"], "/w/f.txt");
  // Reading a key from a non-const json object gives null when the key is absent, so this holds
  // for a missing detail as well as a null one.
  EXPECT_EQ(by_id["T4"]["detail"], nullptr);
  EXPECT_FALSE(by_id["T5"].contains("changes"));
  EXPECT_TRUE(by_id["T6"]["cancelled"].get<bool>());
  EXPECT_FALSE(by_id["T6"]["running"].get<bool>());
}

TEST_F(LoadClaudeTranscriptTest, ToolResultFailures) {
  const json call = assistant("t1", "u", json::array({{{"type", "tool_use"}, {"id", "T1"}, {"name", "read"}}}));
  // The third case names "u", the id of the opening text message, so the result finds a message
  // that is not a tool. In the last case 5 is neither a string nor a list of blocks.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"type", "tool_result"}, {"content", "x"}}, "The saved tool result has no tool ID."},
      {{{"type", "tool_result"}, {"tool_use_id", "T1"}, {"is_error", "yes"}}, "The saved tool result has an invalid error flag."},
      {{{"type", "tool_result"}, {"tool_use_id", "u"}}, "The saved tool result refers to a text message."},
      {{{"type", "tool_result"}, {"tool_use_id", "T1"}, {"content", 5}}, "The saved tool result has invalid output."},
  };
  for (const auto& [block, expected] : cases) {
    write({user("u", nullptr, "go"), call, user("r", "t1", json::array({block}))});
    EXPECT_EQ(load_error(), expected) << block;
  }
}

TEST_F(LoadClaudeTranscriptTest, ContextTokensFollowAnswersAndCompactions) {
  auto answer = [](const std::string& uuid, const std::string& parent, json usage) {
    json record = assistant(uuid, parent, text("a"));
    record["message"]["usage"] = std::move(usage);
    return record;
  };
  json boundary = {{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c1"}, {"parentUuid", "a1"}};
  // The three input counts are added up: 10 + 5 + 100 = 115.
  write({user("u", nullptr, "go"),
         answer("a1", "u", {{"input_tokens", 10}, {"cache_creation_input_tokens", 5}, {"cache_read_input_tokens", 100}})});
  EXPECT_EQ(load_ok().context_tokens, 115u);
  // An answer with a negative count is passed over without an error, and the 10 from the answer
  // before it stands.
  write({user("u", nullptr, "go"), answer("a1", "u", {{"input_tokens", 10}}), answer("a2", "a1", {{"input_tokens", -3}})});
  EXPECT_EQ(load_ok().context_tokens, 10u);
  // After a compaction the earlier count no longer describes the context, so there is none until
  // another answer brings one.
  write({user("u", nullptr, "go"), answer("a1", "u", {{"input_tokens", 10}}), boundary});
  EXPECT_EQ(load_ok().context_tokens, std::nullopt);
  // The first count is the largest 64-bit unsigned value, so adding 1 must be reported as an error
  // instead of wrapping to 0.
  write({user("u", nullptr, "go"),
         answer("a1", "u", {{"input_tokens", 18446744073709551615ull}, {"cache_read_input_tokens", 1}})});
  EXPECT_EQ(load_error(), "Claude Code returned an invalid context token count.");
}

TEST_F(LoadClaudeTranscriptTest, TitleAndWorkingDirectory) {
  // Claude Code is resumed where the conversation was started, or where it
  // was relocated to; a directory a later record passed through is neither.
  json later = assistant("a1", "u", text("x"));
  later["cwd"] = "/later";
  write({user("u", nullptr, ""), later});
  auto loaded = load_ok();
  EXPECT_EQ(loaded.title, std::nullopt);
  EXPECT_EQ(loaded.working_directory, fs::path("/w"));
  json moved = assistant("a2", "a1", text("y"));
  moved["relocatedCwd"] = "/moved";
  // The relocation sits in a2, which is not an ancestor of u2, so it counts even off the loaded
  // branch. The blank first text gives no title and the next user text is taken.
  write({user("u", nullptr, "  "), moved, later, user("u2", "a1", "second")});
  loaded = load_ok();
  EXPECT_EQ(loaded.title, "second");
  EXPECT_EQ(loaded.working_directory, fs::path("/moved"));

  // The records are unchanged, so this title replaces "second", the one taken from the messages.
  write_file(transcript_path().parent_path() / kId / "custom-title.json", R"({"customTitle": "From file"})");
  EXPECT_EQ(load_ok().title, "From file");
  json titled = assistant("a1", "u", text("x"));
  titled["customTitle"] = "In transcript";
  // The companion file is still in place here, so the title in the transcript wins over it.
  write({user("u", nullptr, ""), titled});
  EXPECT_EQ(load_ok().title, "In transcript");

  json relative = user("u", nullptr, "x");
  relative["cwd"] = "w";
  write({relative});
  EXPECT_EQ(load_error(), "Claude Code's saved working directory is not absolute.");
  relative.erase("cwd");
  write({relative});
  EXPECT_EQ(load_error(), "Claude Code's saved conversation has no working directory.");
}

// The file name matches the requested id but the record's sessionId does not, so the content is
// checked as well as the name.
TEST_F(LoadClaudeTranscriptTest, WrongConversationOrId) {
  json other = user("u", nullptr, "x");
  other["sessionId"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  write({other});
  EXPECT_EQ(load_error(), "The transcript contains another Claude Code conversation.");
  auto loaded = load("nope");
  ASSERT_FALSE(loaded.ok());
  EXPECT_TRUE(loaded.error().display().starts_with("Invalid Claude Code conversation ID.: "));
}

// The listing and the loader read one store: a conversation opens with the
// title and directory it was listed with.
TEST_F(LoadClaudeTranscriptTest, ListedConversationOpensWithTheSameTitleAndDirectory) {
  // Sets top-level fields on a copy of the record; a field that is already there, such as uuid or
  // cwd, is overwritten.
  auto with = [](json record, const json& fields) {
    record.update(fields);
    return record;
  };
  const json padding = assistant("pad", "u1", text(std::string(1000, 'p')));
  // The padding puts over 200,000 bytes between the first question and the record with the title
  // and directory. The pads all hang on u1, as a9 does, so the loaded branch is only u1 and a9.
  std::vector<json> long_transcript = {user("u1", nullptr, "first question")};
  for (int i = 0; i < 200; ++i) long_transcript.push_back(with(padding, {{"uuid", "pad" + std::to_string(i)}}));
  long_transcript.push_back(with(assistant("a9", "u1", text("x")), {{"aiTitle", "Late title"}, {"relocatedCwd", "/late"}}));
  // The companion is the text of custom-title.json, or nullopt for no such file. Title and cwd are
  // what the listing and the loader must both report.
  struct Case {
    const char* name;
    std::vector<json> records;
    std::optional<std::string> companion;
    std::optional<std::string> title;
    std::string cwd;
  };
  const std::vector<Case> cases = {
      {"cwd changes", {user("u1", nullptr, "q"), with(assistant("a1", "u1", text("x")), {{"cwd", "/other"}})},
       std::nullopt, "q", "/w"},
      {"relocated", {user("u1", nullptr, "q"), with(assistant("a1", "u1", text("x")), {{"relocatedCwd", "/moved"}}),
                     with(user("u2", "a1", "r"), {{"cwd", "/after"}})},
       std::nullopt, "q", "/moved"},
      {"blank first user text", {user("u1", nullptr, " "), user("u2", "u1", text("second"))}, std::nullopt, "second", "/w"},
      {"agent title over summary",
       {user("u1", nullptr, "q"), with(assistant("a1", "u1", text("x")), {{"summary", "s"}, {"aiTitle", "ai"}})},
       std::nullopt, "ai", "/w"},
      {"transcript title over companion", {with(user("u1", nullptr, "q"), {{"customTitle", "mine"}})},
       R"({"customTitle": "file"})", "mine", "/w"},
      {"companion title", {user("u1", nullptr, "q")}, R"({"customTitle": "file"})", "file", "/w"},
      {"side conversation", {user("u1", nullptr, "q"), with(user("s1", "u1", "side"), {{"isSidechain", true},
                                                                                        {"customTitle", "side"},
                                                                                        {"relocatedCwd", "/side"}})},
       std::nullopt, "q", "/w"},
      {"beyond the windows", long_transcript, std::nullopt, "Late title", "/late"},
  };
  for (const auto& c : cases) {
    // Without this, a companion title from an earlier case could carry over into the next, and the
    // listing could hold more than the one conversation expected below.
    std::filesystem::remove_all(projects());
    write(c.records);
    if (c.companion) write_file(transcript_path().parent_path() / kId / "custom-title.json", *c.companion);
    auto listing = testing_support::run_async([]() -> Task<std::optional<Result<std::vector<SessionSummary>>>> {
      co_return co_await list_claude_conversations();
    });
    ASSERT_TRUE(listing->ok()) << c.name;
    ASSERT_EQ((*listing)->size(), 1u) << c.name;
    const SessionSummary& listed = (**listing)[0];
    const LoadedTranscript loaded = load_ok();
    EXPECT_EQ(listed.title, c.title) << c.name;
    EXPECT_EQ(loaded.title, c.title) << c.name;
    EXPECT_EQ(listed.cwd, c.cwd) << c.name;
    EXPECT_EQ(loaded.working_directory, fs::path(c.cwd)) << c.name;
  }
}

}  // namespace
}  // namespace tidewharf::load_claude_transcript_test
