/*
 * Feeds raw file results, in the shapes the different agents report them, to
 * normalize_file_changes and compares what comes back with a hand-built expectation. Each test is
 * a table for one agent or one family of agents, and check runs the tables, so the rules for
 * judging an outcome sit in one place. Many expected patches are built with diff_texts, so those
 * cases pin which two texts are compared rather than how a diff is laid out.
 */
#include <gtest/gtest.h>

#include "agent_messages/normalize_file_changes.hpp"
#include "runtime/limits.hpp"
#include "agent_messages/unified_diff.hpp"

namespace tidewharf::normalize_file_changes_test {
namespace {

// The largest text kept in a change. The cases use exactly this size, which is kept, and one byte
// more, which is dropped.
constexpr std::size_t kTextLimit = program_limit("file_text_bytes");

using json = nlohmann::json;

// What a case expects: an error sentence, no change, or this change.
struct Expected {
  // When set, check compares the sentence and ignores the change.
  std::optional<std::string> error;
  std::optional<FileChange> change;
};

Expected error(std::string sentence) { return {std::move(sentence), std::nullopt}; }
// Both members empty means success without a change, which is different from an error.
Expected nothing() { return {}; }
// Patch and before have no defaults, so each case must say whether a text is unknown (nullopt) or
// known to be empty (""). The fields not named here keep the defaults of FileChange.
Expected change(std::string path, std::optional<std::string> patch, std::optional<std::string> before,
                std::optional<std::string> after = std::nullopt, bool created = false, bool deleted = false,
                std::optional<std::string> new_path = std::nullopt) {
  FileChange c;
  c.path = std::move(path);
  c.new_path = std::move(new_path);
  c.patch = std::move(patch);
  c.before_text = std::move(before);
  c.after_text = std::move(after);
  c.created = created;
  c.deleted = deleted;
  return {std::nullopt, std::move(c)};
}

struct Case {
  std::string name;
  Agent agent;
  json entry;
  Expected expected;
};

// A failed ASSERT returns from this function, so the rest of that table is skipped while the
// calling test goes on. The trace puts the case's name into the failure message.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = normalize_file_changes(c.agent, c.entry);
    if (c.expected.error) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error().display(), *c.expected.error);
      // An outcome that holds an error has no value to compare below.
      continue;
    }
    ASSERT_TRUE(outcome.ok()) << outcome.error().display();
    // Compares optional with optional: an expected change must match in full, and nothing()
    // matches only an empty result.
    EXPECT_EQ(*outcome, c.expected.change);
  }
}

// With a usable original, the change carries a patch and the before text, and the after text stays
// unset. Without one, because it is missing, not a string or over the limit, an update falls back
// to the new text alone, and to no change when that is too big as well. An edit has no such
// fallback: without its original it yields nothing.
TEST(NormalizeFileChanges, ClaudeCodeResults) {
  const Agent cc = Agent::ClaudeCode;
  const std::string big(kTextLimit + 1, 'b');
  // An edit replays its replacement on the original: "x\nx\n" with x to y gives "y\ny\n" under
  // replaceAll, but no change without it, since two matches leave the place unclear. An empty
  // original marks an update or edit as created, yet not a notebook. A lone filePath is no file
  // result and is passed over, while one with just one of the two edit strings is an error.
  check({
      {"create_ignores_original", cc, {{"type", "create"}, {"filePath", "f"}, {"content", "a\nb\n"}, {"originalFile", "old"}},
       change("f", diff_texts("", "a\nb\n"), "", std::nullopt, true)},
      {"update", cc, {{"type", "update"}, {"filePath", "f"}, {"content", "new\n"}, {"originalFile", "old\n"}},
       change("f", diff_texts("old\n", "new\n"), "old\n")},
      {"update_of_empty_file", cc, {{"type", "update"}, {"filePath", "f"}, {"content", "new\n"}, {"originalFile", ""}},
       change("f", diff_texts("", "new\n"), "", std::nullopt, true)},
      {"update_without_original", cc, {{"type", "update"}, {"filePath", "f"}, {"content", "new\n"}, {"originalFile", 3}},
       change("f", std::nullopt, std::nullopt, "new\n")},
      {"update_without_original_too_big", cc, {{"type", "update"}, {"filePath", "f"}, {"content", big}}, nothing()},
      {"update_of_big_file_keeps_the_new_text", cc,
       {{"type", "update"}, {"filePath", "f"}, {"content", "small"}, {"originalFile", big}},
       change("f", std::nullopt, std::nullopt, "small")},
      {"edit_twice_without_replace_all", cc,
       {{"filePath", "f"}, {"oldString", "x"}, {"newString", "y"}, {"originalFile", "x\nx\n"}}, nothing()},
      {"edit_twice_with_replace_all", cc,
       {{"filePath", "f"}, {"oldString", "x"}, {"newString", "y"}, {"originalFile", "x\nx\n"}, {"replaceAll", true}},
       change("f", diff_texts("x\nx\n", "y\ny\n"), "x\nx\n")},
      {"edit_without_original", cc, {{"filePath", "f"}, {"oldString", "x"}, {"newString", "y"}}, nothing()},
      {"edit_of_empty_file", cc, {{"filePath", "f"}, {"oldString", ""}, {"newString", "n\n"}, {"originalFile", ""}},
       change("f", diff_texts("", "n\n"), "", std::nullopt, true)},
      {"notebook_wins_over_type", cc,
       {{"notebook_path", "n.ipynb"}, {"type", "create"}, {"original_file", ""}, {"updated_file", "{}"}},
       change("n.ipynb", diff_texts("", "{}"), "", std::nullopt, false)},
      {"no_shape", cc, {{"filePath", "f"}, {"stdout", "x"}}, nothing()},
      {"not_an_object", cc, "text", nothing()},
      {"empty_path", cc, {{"type", "create"}, {"filePath", ""}, {"content", "x"}},
       error("Claude Code returned a file result without its path.")},
      {"edit_without_old_string", cc, {{"filePath", "f"}, {"newString", "y"}, {"originalFile", "x"}},
       error("Claude Code returned an edit result without its original text.")},
      {"edit_without_new_string", cc, {{"filePath", "f"}, {"oldString", "x"}, {"originalFile", "x"}},
       error("Claude Code returned a file result without its replacement text.")},
      {"before_text_at_limit_is_kept", cc,
       {{"type", "update"}, {"filePath", "f"}, {"content", ""}, {"originalFile", std::string(kTextLimit, 'a')}},
       change("f", diff_texts(std::string(kTextLimit, 'a'), ""), std::string(kTextLimit, 'a'))},
  });
}

// For an update the diff is passed on as the patch, word for word. For an add or delete the same
// field holds the file's whole text, so the patch has to be computed against an empty text:
// "x\ny\n" added becomes the diff from "" to "x\ny\n".
TEST(NormalizeFileChanges, CodexChanges) {
  const Agent cx = Agent::Codex;
  // A diff that says no more than "Moved to: b" between white space becomes an empty patch, and
  // the move survives in new_path. A deleted file over the limit loses its before text but keeps
  // its full patch.
  check({
      {"pure_move", cx,
       {{"path", "a"}, {"kind", {{"type", "update"}, {"move_path", "b"}}}, {"diff", "\n  Moved to: b\n\n"}},
       change("a", "", std::nullopt, std::nullopt, false, false, "b")},
      {"move_with_edit", cx, {{"path", "a"}, {"kind", {{"type", "update"}, {"move_path", "b"}}}, {"diff", "@@ x"}},
       change("a", "@@ x", std::nullopt, std::nullopt, false, false, "b")},
      {"update", cx, {{"path", "a"}, {"kind", {{"type", "update"}}}, {"diff", "@@ -1 +1 @@\n-a\n+b\n"}},
       change("a", "@@ -1 +1 @@\n-a\n+b\n", std::nullopt)},
      {"add", cx, {{"path", "a"}, {"kind", {{"type", "add"}}}, {"diff", "x\ny\n"}},
       change("a", diff_texts("", "x\ny\n"), "", std::nullopt, true)},
      {"add_empty", cx, {{"path", "a"}, {"kind", {{"type", "add"}}}, {"diff", ""}}, change("a", "", "", std::nullopt, true)},
      {"delete", cx, {{"path", "a"}, {"kind", {{"type", "delete"}}}, {"diff", "x\n"}},
       change("a", diff_texts("x\n", ""), "x\n", std::nullopt, false, true)},
      {"delete_too_big_for_before_text", cx,
       {{"path", "a"}, {"kind", {{"type", "delete"}}}, {"diff", std::string(kTextLimit + 1, 'z')}},
       change("a", diff_texts(std::string(kTextLimit + 1, 'z'), ""), std::nullopt, std::nullopt, false, true)},
      {"no_diff", cx, {{"path", "a"}, {"kind", {{"type", "add"}}}}, error("A file change has no diff.")},
      {"no_path", cx, {{"path", ""}, {"diff", ""}}, error("A file change has no path.")},
  });
}

// Here both texts are kept beside the patch. A null or absent side stands for an empty file, which
// makes the change a creation or a deletion; a side that is present but has no content is unknown
// instead, so no patch is made. Differing paths give a move, from p to q. In the form with a kind,
// even an empty path is accepted.
TEST(NormalizeFileChanges, CopilotEdits) {
  const Agent cp = Agent::Copilot;
  check({
      {"created", cp, {{"before", nullptr}, {"after", {{"path", "p"}, {"content", "a\n"}}}},
       change("p", diff_texts("", "a\n"), "", "a\n", true)},
      {"deleted", cp, {{"before", {{"path", "p"}, {"content", "a\n"}}}},
       change("p", diff_texts("a\n", ""), "a\n", "", false, true)},
      {"moved", cp, {{"before", {{"path", "p"}, {"content", "a\n"}}}, {"after", {{"path", "q"}, {"content", "b\n"}}}},
       change("p", diff_texts("a\n", "b\n"), "a\n", "b\n", false, false, "q")},
      {"content_unknown", cp, {{"before", {{"path", "p"}}}, {"after", {{"path", "p"}, {"content", "b"}}}},
       change("p", std::nullopt, std::nullopt, "b")},
      {"path_shape", cp, {{"path", ""}, {"kind", "create"}}, change("", std::nullopt, std::nullopt, std::nullopt, true)},
      {"no_path", cp, {{"before", {{"content", "a"}}}, {"after", {{"path", 1}}}},
       error("Copilot returned a file change without its path.")},
  });
}

// The three agents must give the same results and error sentences for the same input. A null
// oldText means a new file, but a number there is an error, not a missing text.
TEST(NormalizeFileChanges, AcpDiffs) {
  for (Agent acp : {Agent::OpenCode, Agent::Gemini, Agent::Antigravity}) {
    // Nests with the trace in check, so a failure names both the agent and the case.
    SCOPED_TRACE(agent_name(acp));
    check({
        {"created", acp, {{"type", "diff"}, {"path", "p"}, {"oldText", nullptr}, {"newText", "n\n"}},
         change("p", diff_texts("", "n\n"), "", std::nullopt, true)},
        {"edited", acp, {{"type", "diff"}, {"path", "p"}, {"oldText", "o\n"}, {"newText", "n\n"}},
         change("p", diff_texts("o\n", "n\n"), "o\n")},
        {"not_a_diff", acp, {{"type", "content"}, {"path", "p"}}, nothing()},
        {"no_path", acp, {{"type", "diff"}, {"newText", "n"}}, error("ACP returned a file change without its path.")},
        {"no_new_text", acp, {{"type", "diff"}, {"path", "p"}}, error("ACP returned a file change without its new text.")},
        {"bad_old_text", acp, {{"type", "diff"}, {"path", "p"}, {"oldText", 5}, {"newText", "n"}},
         error("ACP returned invalid original file text.")},
    });
  }
}

}  // namespace
}  // namespace tidewharf::normalize_file_changes_test
