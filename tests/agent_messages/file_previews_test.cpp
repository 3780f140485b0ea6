/*
 * Tests how the text of a file before a change is found for Claude edit previews, Codex approvals
 * and Codex turn diffs, and how it is carried over when a change is reported again. Previews and
 * approvals read the current file, while turn diffs start from the file on disk and undo patches
 * backwards until the text matches the blob id from before the turn. Byte budgets run through
 * these paths, so many cases sit exactly at a limit and one byte below it. The tests write real
 * files to a temporary folder where reading matters.
 */
#include <gtest/gtest.h>

#include "agent_messages/carry_before_texts.hpp"
#include "agent_messages/claude_edit_preview.hpp"
#include "agent_messages/codex_approval_before_texts.hpp"
#include "agent_messages/codex_turn_diff.hpp"
#include "agent_messages/git_blob_id.hpp"
#include "runtime/limits.hpp"
#include "agent_messages/unified_diff.hpp"
#include "support/run_async.hpp"
#include "temp_folder.hpp"

namespace tidewharf::file_previews_test {
namespace {

using json = nlohmann::json;
using testing_support::run_async;
using testing_support::TempFolder;

// Resolves the name against the folder as a tool input's file_path would be, then reads at most
// room bytes. An empty result means the file cannot be previewed; a missing file still gives a
// value, with its missing flag set.
std::optional<PreviewFile> preview_file(const TempFolder& folder, const std::string& name,
                                        std::size_t room = limit_bytes("file_text_bytes")) {
  auto path = preview_path(folder.root().string(), json{{"file_path", name}});
  EXPECT_TRUE(path.has_value());
  return read_preview_file_now(*path, room);
}

TEST(ClaudeEditPreview, FileStatesAndWhatTheyPropose) {
  TempFolder folder;
  folder.write("empty.txt", "");
  folder.write("code.txt", "one\nfoo\ntwo\nfoo\n");
  // The length is given because the first byte is NUL. Without it the string would end there and
  // the file would be empty, which does have a preview.
  folder.write("binary.bin", std::string("\0\1", 2));

  const auto missing = preview_file(folder, "new.txt");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->missing);
  EXPECT_EQ(missing->before_text, "");
  EXPECT_EQ(preview_file(folder, "binary.bin"), std::nullopt);
  const auto empty = preview_file(folder, "empty.txt");
  ASSERT_TRUE(empty && !empty->missing);
  const auto code = preview_file(folder, "code.txt");
  ASSERT_TRUE(code && !code->missing);
  // A file longer than the room left has no preview; a missing one still has.
  EXPECT_EQ(preview_file(folder, "code.txt", 15), std::nullopt);
  // code.txt is four lines of four bytes, 16 in all, so a room of 16 just holds it and 15 does
  // not. The limit is inclusive.
  EXPECT_EQ(preview_file(folder, "code.txt", 16), code);
  EXPECT_EQ(preview_file(folder, "new.txt", 0), missing);
  // An absolute file path stands for itself.
  EXPECT_EQ(preview_path("/work", json{{"file_path", "/etc/x"}}), std::filesystem::path("/etc/x"));
  // A relative path needs a working folder; with null in its place there is no path to preview.
  EXPECT_EQ(preview_path(nullptr, json{{"file_path", "x"}}), std::nullopt);

  // One tool call against a file state read above. The file is passed in as a value, so
  // claude_edit_preview works on that text and the folder is not written to.
  struct Case {
    std::string name, tool;
    PreviewFile file;
    json input;
    std::optional<std::string> after;  // none: no preview
    bool created = false;
  };
  // "foo" stands twice in code.txt, so an Edit of it needs replace_all to be the boolean true;
  // without it, or with "yes", the target is ambiguous and no preview is made. "two" stands once
  // and needs no flag. An Edit with an empty old_string creates a missing file. The oversized
  // cases go one byte past file_text_bytes.
  const std::vector<Case> cases = {
      {"write_missing_file", "Write", *missing, {{"file_path", "new.txt"}, {"content", "a\nb\n"}}, "a\nb\n", true},
      {"write_empty_file", "Write", *empty, {{"file_path", "empty.txt"}, {"content", "a\n"}}, "a\n", true},
      {"write_empty_file_empty_content", "Write", *empty, {{"file_path", "empty.txt"}, {"content", ""}}, "", false},
      {"write_existing_file", "Write", *code, {{"file_path", "code.txt"}, {"content", "x\n"}}, "x\n", false},
      {"write_without_content", "Write", *code, {{"file_path", "code.txt"}}, std::nullopt},
      {"edit_twice_without_replace_all", "Edit", *code,
       {{"file_path", "code.txt"}, {"old_string", "foo"}, {"new_string", "bar"}}, std::nullopt},
      {"edit_replace_all", "Edit", *code,
       {{"file_path", "code.txt"}, {"old_string", "foo"}, {"new_string", "bar"}, {"replace_all", true}},
       "one\nbar\ntwo\nbar\n"},
      {"edit_replace_all_not_boolean", "Edit", *code,
       {{"file_path", "code.txt"}, {"old_string", "foo"}, {"new_string", "bar"}, {"replace_all", "yes"}},
       std::nullopt},
      {"edit_once", "Edit", *code, {{"file_path", "code.txt"}, {"old_string", "two"}, {"new_string", "2"}},
       "one\nfoo\n2\nfoo\n"},
      {"edit_missing_file", "Edit", *missing, {{"file_path", "new.txt"}, {"old_string", ""}, {"new_string", "n\n"}},
       "n\n", true},
      {"edit_without_new_string", "Edit", *code, {{"file_path", "code.txt"}, {"old_string", "two"}}, std::nullopt},
      {"write_past_the_file_text_limit", "Write", *code,
       {{"file_path", "code.txt"}, {"content", std::string(limit_bytes("file_text_bytes") + 1, 'x')}}, std::nullopt},
      {"edit_old_string_past_the_limit", "Edit", *code,
       {{"file_path", "code.txt"}, {"old_string", std::string(limit_bytes("file_text_bytes") + 1, 'x')}, {"new_string", ""}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change = claude_edit_preview(c.tool, c.input, c.file);
    // The preview's job takes only what it reads of the input.
    EXPECT_EQ(claude_edit_preview(c.tool, preview_input(c.input), c.file), change);
    // Stops the case on a mismatch, because the lines below read both optionals after testing just
    // one of them.
    ASSERT_EQ(change.has_value(), c.after.has_value());
    if (!change) continue;
    FileChange expected;
    expected.path = c.input["file_path"];
    expected.patch = diff_texts(c.file.before_text, *c.after);
    expected.before_text = c.file.before_text;
    // The before text cannot tell a new file from an empty one, as it is "" for both. The flag
    // does: writing new.txt counts as created, writing empty.txt does not.
    expected.created = c.created;
    EXPECT_EQ(*change, expected);
  }
}

TEST(CodexApprovalBeforeTexts, FillsOnlyChangesWithoutABeforeText) {
  TempFolder folder;
  folder.write("a.txt", "current a\n");
  folder.write("b.txt", "current b\n");
  // Two messages share the id "item", and the tool message with the changes has to be found
  // although the text message comes first. The changes cover a null before text, one already held,
  // a file that does not exist and a path that is not a string.
  const json thread = {
      {"cwd", folder.root().string()},
      {"messages",
       {{{"id", "item"}, {"type", "text"}},
        {{"id", "item"},
         {"type", "tool"},
         {"changes",
          {{{"path", "a.txt"}, {"before_text", nullptr}},
           {{"path", "b.txt"}, {"before_text", "kept"}},
           {{"path", "missing.txt"}},
           {{"path", 5}}}}}}}};
  auto found = find_codex_approval_changes(thread, "item");
  ASSERT_TRUE(found);
  const json changes = run_async([&]() -> Task<json> {
    // A reading without a result becomes JSON null, which equals none of the expected lists, so
    // the comparison fails instead of reading an empty optional.
    co_return (co_await read_codex_before_texts(*found, limit_bytes("file_text_bytes"))).value_or(nullptr);
  });
  // b.txt keeps "kept" although the disk says "current b\n": a text already held is not replaced.
  // Entries that cannot be read come back unchanged and in place, without an added before_text
  // key.
  EXPECT_EQ(changes, json::parse(R"([{"path":"a.txt","before_text":"current a\n"},
      {"path":"b.txt","before_text":"kept"},{"path":"missing.txt"},{"path":5}])"));
  // What is read stays within the room: a file longer than what is left is
  // not read, and a later shorter one may still fit.
  folder.write("c.txt", "a longer current text\n");
  folder.write("d.txt", "d\n");
  const CodexApprovalChanges three{found->cwd, json::parse(R"([{"path":"a.txt"},{"path":"c.txt"},{"path":"d.txt"}])")};
  // "current a\n" takes 10 of the 12 bytes. The 22 bytes of c.txt do not fit in the 2 left and are
  // skipped, but the 2 bytes of d.txt fit exactly. With a room of 11 one byte is left, so d.txt is
  // skipped too.
  EXPECT_EQ(read_codex_before_texts_now(three, 12), json::parse(R"([{"path":"a.txt","before_text":"current a\n"},
      {"path":"c.txt"},{"path":"d.txt","before_text":"d\n"}])"));
  EXPECT_EQ(read_codex_before_texts_now(three, 11), json::parse(R"([{"path":"a.txt","before_text":"current a\n"},
      {"path":"c.txt"},{"path":"d.txt"}])"));
  // With no room the list comes back as it was given, not as null.
  EXPECT_EQ(run_async([&]() -> Task<json> { co_return (co_await read_codex_before_texts(three, 0)).value_or(nullptr); }),
            three.changes);

  EXPECT_FALSE(find_codex_approval_changes(thread, "other"));
  // The paths are relative to the thread's cwd, so without it no changes are found, even for a
  // known item.
  json no_cwd = thread;
  no_cwd.erase("cwd");
  EXPECT_FALSE(find_codex_approval_changes(no_cwd, "item"));
}

// A file moved, then edited twice in one turn; its diff lists the blob ids
// of its text before the turn and now.
struct TurnScenario {
  // v0 and v1 are both 17 bytes and v2 is 23. The budget tests count on the equal length of the
  // first two, so an edit to these texts must keep it.
  std::string v0 = "alpha\nbeta\ngamma\n";
  std::string v1 = "alpha\nBETA\ngamma\n";
  std::string v2 = "alpha\nBETA\ngamma\ndelta\n";
  json messages;

  // Drops the two header lines so that the patch starts at its first hunk. edit1 uses this form
  // and edit2 keeps the header, so undoing a patch has to cope with both.
  static std::string hunks(const std::string& a, const std::string& b) {
    return diff_texts(a, b).substr(std::string_view("--- original\n+++ modified\n").size());
  }

  TurnScenario() {
    // In order, the file is moved from old.txt to f.txt, then goes from v0 to v1 and from v1 to
    // v2. The "other_turn" and "running" messages carry junk patches and must be left out, the
    // first by the id filter and the second for not being completed. The x.txt change has a number
    // for a patch and forms no group.
    messages = json::array({
        {{"id", "move"}, {"completed", true}, {"changes", {{{"path", "old.txt"}, {"new_path", "f.txt"}, {"patch", ""}}}}},
        {{"id", "edit1"}, {"completed", true}, {"changes", {{{"path", "f.txt"}, {"patch", hunks(v0, v1)}}}}},
        {{"id", "other_turn"}, {"completed", true}, {"changes", {{{"path", "f.txt"}, {"patch", "@@ junk"}}}}},
        {{"id", "running"}, {"completed", false}, {"changes", {{{"path", "f.txt"}, {"patch", "@@ junk"}}}}},
        {{"id", "edit2"},
         {"completed", true},
         {"changes", {{{"path", "x.txt"}, {"patch", 3}}, {{"path", "f.txt"}, {"patch", diff_texts(v1, v2)}}}}},
    });
  }

  TurnDiffGroups groups() const {
    return collect_turn_diff_groups(messages, [](const std::string& id) { return id != "other_turn"; });
  }
};

TEST(CodexTurnDiff, ChainsBeforeTextsBackToTheTurnsStart) {
  TurnScenario s;
  const TurnDiffGroups groups = s.groups();
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups.count("f.txt"), 1u);
  // The move is grouped under its new path, f.txt, together with the two edits. A group under
  // old.txt would break the chain back to the start of the turn.
  ASSERT_EQ(groups.at("f.txt").size(), 3u);

  TempFolder folder;
  folder.write("f.txt", s.v2);
  std::string upper_new = git_blob_id(s.v2);
  // Blob ids have to match whatever the case of their hex digits, so the new id is given in
  // capitals. The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : upper_new) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string diff = "diff --git a/f.txt b/f.txt\nindex " + git_blob_id(s.v0) + ".." + upper_new + " 100644\n";
  const auto records = run_async([&]() -> Task<std::vector<BeforeTextRecord>> {
    co_return co_await turn_diff_before_texts(folder.root().string(), groups, parse_git_index_pairs(diff),
                                              limit_bytes("message_file_text_bytes"));
  });
  const auto& g = groups.at("f.txt");
  // The records run from newest to oldest. Undoing edit2 turns v2 into v1, undoing edit1 turns v1
  // into v0, and the move leaves the text at v0. The number before the text is 1 for edit2, whose
  // f.txt change stands second in its list.
  EXPECT_EQ(records, (std::vector<BeforeTextRecord>{
                         {"edit2", "f.txt", g[2].patch, std::nullopt, 1, s.v1},
                         {"edit1", "f.txt", g[1].patch, std::nullopt, 0, s.v0},
                         {"move", "old.txt", "", "f.txt", 0, s.v0},
                     }));
}

TEST(CodexTurnDiff, GroupsThatDoNotCheckOutAddNothing) {
  TurnScenario s;
  const auto groups = s.groups();
  const auto& group = groups.at("f.txt");
  const std::string v0_id = git_blob_id(s.v0), v2_id = git_blob_id(s.v2);
  const std::string other(40, '0');
  struct Case {
    std::string name, disk;
    std::vector<IndexPair> pairs;
  };
  // A group counts when the ids of the disk text and of the text reached at the start stand in the
  // same pair. The second case lists both ids, but in different pairs. In the last two the disk id
  // is listed with v0's, so the refusal has to come from undoing the patches: they do not lead
  // from that disk text back to v0.
  const std::vector<Case> cases = {
      {"disk_id_not_listed", s.v2, {{v0_id, other}}},
      {"start_id_in_another_pair", s.v2, {{v0_id, other}, {other, v2_id}}},
      {"file_changed_since", s.v2 + "changed since\n", {{v0_id, git_blob_id(s.v2 + "changed since\n")}}},
      {"patch_does_not_reverse", "unrelated\n", {{v0_id, git_blob_id("unrelated\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnDiffBudget budget{FileTextBudget(100)};
    EXPECT_EQ(group_before_texts(group, c.disk, c.pairs, budget), std::nullopt);
    // What a group that does not check out would have kept is not spent.
    EXPECT_EQ(budget.kept.left(), 100u);
  }
  TurnDiffBudget budget{FileTextBudget(100)};
  EXPECT_TRUE(group_before_texts(group, s.v2, {{other, other}, {v0_id, v2_id}}, budget));
  // The matching pair may stand anywhere in the list. The three records keep v1, v0 and v0, each
  // 17 bytes, so 51 of the 100 are spent and 49 are left.
  EXPECT_EQ(budget.kept.left(), 100u - 3 * s.v0.size());
}

// The texts kept stay within the room, the newest first; the walk goes on
// past the changes whose texts no longer fit, so the group still checks
// out. What the walk reads and builds has its own bound.
TEST(CodexTurnDiff, KeepsTheNewestTextsWithinTheRoomAndBoundsTheWalk) {
  TurnScenario s;
  const auto groups = s.groups();
  const auto& group = groups.at("f.txt");
  const std::vector<IndexPair> pairs = {{git_blob_id(s.v0), git_blob_id(s.v2)}};
  // The rooms below are multiples of one text length, which holds only while v0 and v1 are equally
  // long.
  ASSERT_EQ(s.v0.size(), s.v1.size());
  const std::size_t text = s.v0.size();
  struct Case {
    std::string name;
    std::size_t room;
    std::size_t walk;
    std::optional<std::vector<std::string>> kept;  // the message ids of the records; none: no records
  };
  // With text at 17, a room of 50 keeps two texts and leaves 16, too little for the third. A room
  // of 16 keeps none, yet gives an empty list and not nullopt, because the group did check out. A
  // walk of 34 covers rebuilding v1 and v0; at 33 the walk stops, and the group gives no records
  // even though the room would hold them all.
  const std::vector<Case> cases = {
      {"all_fit", 3 * text, limit_bytes("turn_diff_walk_bytes"), std::vector<std::string>{"edit2", "edit1", "move"}},
      {"two_fit", 3 * text - 1, limit_bytes("turn_diff_walk_bytes"), std::vector<std::string>{"edit2", "edit1"}},
      {"one_fits", 2 * text - 1, limit_bytes("turn_diff_walk_bytes"), std::vector<std::string>{"edit2"}},
      {"none_fits", text - 1, limit_bytes("turn_diff_walk_bytes"), std::vector<std::string>{}},
      // The two texts rebuilt from patches; the move builds none.
      {"walk_just_enough", 3 * text, 2 * text, std::vector<std::string>{"edit2", "edit1", "move"}},
      {"walk_past_its_bound", 3 * text, 2 * text - 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurnDiffBudget budget{FileTextBudget(c.room), c.walk};
    const auto records = group_before_texts(group, s.v2, pairs, budget);
    ASSERT_EQ(records.has_value(), c.kept.has_value());
    if (!records) continue;
    std::vector<std::string> ids;
    for (const BeforeTextRecord& record : *records) ids.push_back(record.message_id);
    EXPECT_EQ(ids, *c.kept);
    // Texts that did not fit must not be charged: with a room of 50 and two records, 16 is left.
    EXPECT_EQ(budget.kept.left(), c.room - ids.size() * text);
  }

  // Through the file: its reading counts toward the walk, and a room of
  // nothing reads nothing.
  TempFolder folder;
  folder.write("f.txt", s.v2);
  EXPECT_EQ(turn_diff_before_texts_now(folder.root().string(), groups, pairs, 100).size(), 3u);
  EXPECT_TRUE(turn_diff_before_texts_now(folder.root().string(), groups, pairs, 0).empty());
}

TEST(CodexTurnDiff, ChangesThatHoldTheirTextsTakeNoRoom) {
  TurnScenario s;
  // Gives the changes of the named messages a before text and groups them again. "held" is not a
  // text the file ever had, so a group that still checks out shows that the walk follows the
  // patches and not these texts.
  auto with_texts = [&](std::vector<std::string> ids) {
    json messages = s.messages;
    for (json& message : messages) {
      if (std::find(ids.begin(), ids.end(), message["id"].get<std::string>()) == ids.end()) continue;
      for (json& change : message["changes"]) change["before_text"] = "held";
    }
    return collect_turn_diff_groups(messages, [](const std::string& id) { return id != "other_turn"; });
  };
  const TurnDiffGroups partly = with_texts({"move", "edit1"});
  // The move and edit1 need no text themselves but stay in the group, since the walk has to pass
  // through them to reach v0 and compare its id. Once no change lacks a text, as below, there is
  // no group at all.
  ASSERT_EQ(partly.at("f.txt").size(), 3u);
  EXPECT_TRUE(with_texts({"move", "edit1", "edit2"}).empty());
  // The changes that hold their texts are walked through but take no room.
  TurnDiffBudget budget{FileTextBudget(100)};
  const auto records = group_before_texts(partly.at("f.txt"), s.v2, {{git_blob_id(s.v0), git_blob_id(s.v2)}}, budget);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().message_id, "edit2");
  // Only v1, the text before edit2, is paid for: 100 - 17 leaves 83.
  EXPECT_EQ(budget.kept.left(), 100 - s.v1.size());
}

// A change reported again takes the text of an equal earlier change; equal
// changes pair up in order, so no text is carried to two changes.
TEST(CarryBeforeTexts, EachEarlierTextGoesToOneChangeAtMost) {
  // new_path and patch are the same for all, so whether two changes are equal here depends on the
  // path alone. The before text must not count, or a change without one would not match its
  // earlier self.
  auto change = [](const std::string& path, json before = nullptr) {
    return json{{"path", path}, {"new_path", nullptr}, {"patch", "@@ -1 +1 @@\n-a\n+b\n"}, {"before_text", before}};
  };
  struct Case {
    std::string name;
    json changes, earlier, expected;
  };
  using L = std::vector<json>;
  // An earlier change is used up by the pairing even when it holds no text. In
  // "earlier_without_text" the single change pairs with the first earlier one and gets nothing,
  // though the second holds "A". With two changes and one earlier text, the first takes it and the
  // second stays null.
  const std::vector<Case> cases = {
      {"carried", L{change("a")}, L{change("a", "A")}, L{change("a", "A")}},
      {"other_path", L{change("b")}, L{change("a", "A")}, L{change("b")}},
      {"own_text_kept", L{change("a", "mine")}, L{change("a", "A")}, L{change("a", "mine")}},
      {"earlier_without_text", L{change("a")}, L{change("a"), change("a", "A")}, L{change("a")}},
      {"named_twice_once_held", L{change("a"), change("a")}, L{change("a", "A")}, L{change("a", "A"), change("a")}},
      {"named_twice_twice_held", L{change("a"), change("a")}, L{change("a", "A1"), change("a", "A2")},
       L{change("a", "A1"), change("a", "A2")}},
      {"earlier_not_a_list", L{change("a")}, nullptr, L{change("a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // carry_before_texts fills the list in place, so it works on a copy of the constant case.
    json changes = c.changes;
    carry_before_texts(changes, c.earlier);
    EXPECT_EQ(changes, c.expected);
  }
}

}  // namespace
}  // namespace tidewharf::file_previews_test
