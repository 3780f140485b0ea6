#include <gtest/gtest.h>

#include "agent_messages/claude_edit_preview.hpp"
#include "agent_messages/codex_approval_before_texts.hpp"
#include "agent_messages/codex_turn_diff.hpp"
#include "agent_messages/git_blob_id.hpp"
#include "agent_messages/unified_diff.hpp"
#include "support/run_async.hpp"
#include "temp_folder.hpp"

namespace tidewharf {
namespace {

using json = nlohmann::json;
using testing_support::run_async;
using testing_support::TempFolder;

std::optional<PreviewFile> preview_file(const TempFolder& folder, const std::string& name) {
  auto path = preview_path(folder.root().string(), json{{"file_path", name}});
  EXPECT_TRUE(path.has_value());
  return run_async([&]() -> Task<std::optional<PreviewFile>> { co_return co_await read_preview_file(*path); });
}

TEST(ClaudeEditPreview, FileStatesAndWhatTheyPropose) {
  TempFolder folder;
  folder.write("empty.txt", "");
  folder.write("code.txt", "one\nfoo\ntwo\nfoo\n");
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
  // An absolute file path stands for itself.
  EXPECT_EQ(preview_path("/work", json{{"file_path", "/etc/x"}}), std::filesystem::path("/etc/x"));
  EXPECT_EQ(preview_path(nullptr, json{{"file_path", "x"}}), std::nullopt);

  struct Case {
    std::string name, tool;
    PreviewFile file;
    json input;
    std::optional<std::string> after;  // none: no preview
    bool created = false;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change = claude_edit_preview(c.tool, c.input, c.file);
    ASSERT_EQ(change.has_value(), c.after.has_value());
    if (!change) continue;
    FileChange expected;
    expected.path = c.input["file_path"];
    expected.patch = diff_texts(c.file.before_text, *c.after);
    expected.before_text = c.file.before_text;
    expected.created = c.created;
    EXPECT_EQ(*change, expected);
  }
}

TEST(CodexApprovalBeforeTexts, FillsOnlyChangesWithoutABeforeText) {
  TempFolder folder;
  folder.write("a.txt", "current a\n");
  folder.write("b.txt", "current b\n");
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
  const json changes = run_async([&]() -> Task<json> { co_return co_await read_codex_before_texts(*found); });
  EXPECT_EQ(changes, json::parse(R"([{"path":"a.txt","before_text":"current a\n"},
      {"path":"b.txt","before_text":"kept"},{"path":"missing.txt"},{"path":5}])"));

  EXPECT_FALSE(find_codex_approval_changes(thread, "other"));
  json no_cwd = thread;
  no_cwd.erase("cwd");
  EXPECT_FALSE(find_codex_approval_changes(no_cwd, "item"));
}

// A file moved, then edited twice in one turn; its diff lists the blob ids
// of its text before the turn and now.
struct TurnScenario {
  std::string v0 = "alpha\nbeta\ngamma\n";
  std::string v1 = "alpha\nBETA\ngamma\n";
  std::string v2 = "alpha\nBETA\ngamma\ndelta\n";
  json messages;

  static std::string hunks(const std::string& a, const std::string& b) {
    return diff_texts(a, b).substr(std::string_view("--- original\n+++ modified\n").size());
  }

  TurnScenario() {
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
  ASSERT_EQ(groups.at("f.txt").size(), 3u);

  TempFolder folder;
  folder.write("f.txt", s.v2);
  std::string upper_new = git_blob_id(s.v2);
  for (char& c : upper_new) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string diff = "diff --git a/f.txt b/f.txt\nindex " + git_blob_id(s.v0) + ".." + upper_new + " 100644\n";
  const auto records = run_async([&]() -> Task<std::vector<BeforeTextRecord>> {
    co_return co_await turn_diff_before_texts(folder.root().string(), groups, parse_git_index_pairs(diff));
  });
  const auto& g = groups.at("f.txt");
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
  const std::vector<Case> cases = {
      {"disk_id_not_listed", s.v2, {{v0_id, other}}},
      {"start_id_in_another_pair", s.v2, {{v0_id, other}, {other, v2_id}}},
      {"file_changed_since", s.v2 + "changed since\n", {{v0_id, git_blob_id(s.v2 + "changed since\n")}}},
      {"patch_does_not_reverse", "unrelated\n", {{v0_id, git_blob_id("unrelated\n")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(group_before_texts(group, c.disk, c.pairs), std::nullopt);
  }
  EXPECT_TRUE(group_before_texts(group, s.v2, {{other, other}, {v0_id, v2_id}}));
}

}  // namespace
}  // namespace tidewharf
