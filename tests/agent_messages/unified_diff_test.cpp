/*
 * Checks the making and the reversing of unified diffs against outside judges and against each
 * other. One table of before and after texts goes through diff_texts; the hunks must equal Git's,
 * GNU patch must apply the result in both directions, and reverse_apply_patch must recover the
 * before-text. The later tests use diff_texts as the reference for unified_diff and as a source of
 * patches for the refusal cases, so a fault in diff_texts can show up in them too. The git and
 * patch programs must be available to run the first test.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent_messages/reverse_apply_patch.hpp"
#include "runtime/limits.hpp"
#include "agent_messages/unified_diff.hpp"
#include "support/run_program.hpp"
#include "temp_folder.hpp"

namespace tidewharf::unified_diff_test {
namespace {

using testing_support::run_program;
using testing_support::shell_quote;
using testing_support::TempFolder;

// The exact header diff_texts puts before its hunks; the first test cuts it off by length before
// comparing with Git, whose own header lines name the files.
constexpr std::string_view kHeader = "--- original\n+++ modified\n";

std::string numbered_lines(int from, int to, std::string_view suffix = "\n") {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + std::string(suffix);
  return text;
}

struct DiffCase {
  std::string name;
  std::string before;
  std::string after;
};

std::vector<DiffCase> diff_cases() {
  const std::string long_line(20000, 'x');
  const std::string base = numbered_lines(1, 40);
  std::string far_apart = base;
  far_apart.replace(far_apart.find("line 3\n"), 7, "line three\n");
  far_apart.replace(far_apart.find("line 35\n"), 8, "line thirty-five\n");
  return {
      {"added_lines", base, numbered_lines(1, 20) + "new a\nnew b\n" + numbered_lines(21, 40)},
      {"removed_lines", base, numbered_lines(1, 10) + numbered_lines(15, 40)},
      {"two_hunks", base, far_apart},
      {"no_final_newline_after", "a\nb\nc\n", "a\nb\nc"},
      {"no_final_newline_before", "a\nb\nc", "a\nb\nc\n"},
      {"no_final_newline_both", "a\nb\nc", "a\nB\nc"},
      {"no_final_newline_unchanged_end", numbered_lines(1, 9) + "end", "changed\n" + numbered_lines(2, 9) + "end"},
      {"crlf", numbered_lines(1, 8, "\r\n"), numbered_lines(1, 3, "\r\n") + "inserted\r\n" + numbered_lines(4, 8, "\r\n")},
      {"crlf_to_lf", "a\r\nb\r\n", "a\nb\n"},
      {"empty_before", "", "one\ntwo\n"},
      {"empty_after", "one\ntwo\nthree", ""},
      {"long_lines", long_line + "\nshort\n" + long_line + "\n", long_line + "\nSHORT\n" + long_line + "y\n"},
      {"function_context", "int main() {\n  a();\n  b();\n  c();\n  d();\n  e();\n}\n",
       "int main() {\n  a();\n  b();\n  c();\n  D();\n  e();\n}\n"},
      {"utf8", "größe\nnaïve\n", "größe\nnaive\n"},
  };
}

// Git's hunks for the same two files, with the user's and the system's Git
// settings kept out.
std::string git_hunks(const TempFolder& folder, const DiffCase& c) {
  const auto before = folder.write(c.name + ".before", c.before);
  const auto after = folder.write(c.name + ".after", c.after);
  const auto run = run_program("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git diff --no-index --no-color "
                               "--no-ext-diff -U3 " +
                               shell_quote(before.string()) + " " + shell_quote(after.string()));
  EXPECT_NE(run.exit_code, 2) << run.err;
  // Everything before the first hunk names files or blobs and would not match; first + 1 skips the
  // newline found and keeps the "@@". Without a hunk the result is empty, which the caller's
  // non-empty hunks cannot equal.
  const auto first = run.out.find("\n@@ ");
  return first == std::string::npos ? std::string() : run.out.substr(first + 1);
}

TEST(UnifiedDiff, HunksEqualGitsAndThePatchAppliesBothWays) {
  TempFolder folder;
  for (const DiffCase& c : diff_cases()) {
    SCOPED_TRACE(c.name);
    const std::string patch = diff_texts(c.before, c.after);
    ASSERT_TRUE(patch.starts_with(kHeader)) << patch;
    const std::string hunks = patch.substr(kHeader.size());
    ASSERT_FALSE(hunks.empty());
    EXPECT_EQ(hunks, git_hunks(folder, c));

    // GNU patch, forwards from the before-text and backwards from the after-text.
    const auto patch_file = folder.write(c.name + ".patch", patch);
    const auto before_file = folder.write(c.name + ".before", c.before);
    const auto after_file = folder.write(c.name + ".after", c.after);
    const auto forward = folder.root() / (c.name + ".forward");
    const auto backward = folder.root() / (c.name + ".backward");
    // With -o the result goes to a file of its own and the input file keeps its text.
    auto run = run_program("patch -s -o " + shell_quote(forward.string()) + " " + shell_quote(before_file.string()) +
                           " " + shell_quote(patch_file.string()));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(TempFolder::read(forward), c.after);
    run = run_program("patch -R -s -o " + shell_quote(backward.string()) + " " + shell_quote(after_file.string()) +
                      " " + shell_quote(patch_file.string()));
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(TempFolder::read(backward), c.before);

    // Our own reversal gives the same before-text, with and without the header.
    EXPECT_EQ(reverse_apply_patch(c.after, patch), c.before);
    EXPECT_EQ(reverse_apply_patch(c.after, hunks), c.before);
  }
}

TEST(UnifiedDiff, EqualTextsGiveTheHeaderAlone) {
  EXPECT_EQ(diff_texts("", ""), kHeader);
  EXPECT_EQ(diff_texts("a\nb", "a\nb"), kHeader);
}

TEST(UnifiedDiff, ReplacementRules) {
  const std::string big(limit_bytes("file_text_bytes"), 'a');
  struct Case {
    std::string name;
    std::string text, old_text, new_text;
    bool replace_all;
    std::optional<std::string> replaced;  // the after-text of the diff, or none
  };
  // In "aaa" the match at 0 uses up two characters and the "a" left is no second match, so the
  // text counts as having one occurrence and becomes "ba". The limit holds for the result as well
  // as the inputs: "a" plus limit - 1 times 'c' is exactly the limit and passes, one more 'c' is
  // refused, and 100 replacements of 6000 bytes make 600,000 bytes out of two small inputs.
  const std::vector<Case> cases = {
      {"one_occurrence", "a\nfoo\nb\n", "foo", "bar", false, "a\nbar\nb\n"},
      {"two_without_replace_all", "foo\nfoo\n", "foo", "bar", false, std::nullopt},
      {"two_with_replace_all", "foo\nfoo\n", "foo", "bar", true, "bar\nbar\n"},
      {"overlapping_counted_left_to_right", "aaa\n", "aa", "b", false, "ba\n"},
      {"not_found", "a\n", "zzz", "b", true, std::nullopt},
      {"empty_old_on_empty_text", "", "", "new\n", false, "new\n"},
      {"empty_old_on_text", "x\n", "", "new\n", false, std::nullopt},
      {"text_over_limit", big + "b", "b", "c", false, std::nullopt},
      {"new_text_over_limit", "a", "a", big + "b", false, std::nullopt},
      {"result_exactly_at_limit", "ab", "b", std::string(limit_bytes("file_text_bytes") - 1, 'c'), false,
       "a" + std::string(limit_bytes("file_text_bytes") - 1, 'c')},
      {"result_over_limit", "ab", "b", std::string(limit_bytes("file_text_bytes"), 'c'), false, std::nullopt},
      {"many_replacements_over_limit", std::string(100, 'x'), "x", std::string(6000, 'y'), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto patch = unified_diff(c.text, c.old_text, c.new_text, c.replace_all);
    // Stops the test on a mismatch, so that c.replaced holds a text whenever patch does and can be
    // dereferenced below.
    ASSERT_EQ(patch.has_value(), c.replaced.has_value());
    if (patch) {
      EXPECT_EQ(*patch, diff_texts(c.text, *c.replaced));
    }
  }
}

TEST(ReversePatch, RefusesWhatDoesNotFit) {
  const std::string after = "a\nB\nc\n";
  const std::string patch = diff_texts("a\nb\nc\n", after);
  struct Case {
    std::string name, text, patch;
  };
  const std::vector<Case> cases = {
      {"text_differs", "a\nX\nc\n", patch},
      {"text_lacks_the_final_newline", "a\nB\nc", patch},
      {"no_hunks", after, "--- original\n+++ modified\n"},
      {"not_a_patch", after, "hello\n"},
      {"hunk_counts_too_large", after, "@@ -1,5 +1,5 @@\n a\n-b\n+B\n c\n"},
      {"unknown_line_kind", after, "@@ -1,3 +1,3 @@\n a\n*b\n+B\n c\n"},
      {"text_over_limit", std::string(limit_bytes("file_text_bytes") + 1, 'a'), patch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reverse_apply_patch(c.text, c.patch), std::nullopt);
  }
}

TEST(ReversePatch, BareHunksGetAHeaderAndEmptyContextLinesCount) {
  // Some tools strip the space of an empty context line.
  EXPECT_EQ(reverse_apply_patch("a\n\nB\n", "@@ -1,3 +1,3 @@\n a\n\n-b\n+B\n"), "a\n\nb\n");
  // A result past the limit is refused even when the patch fits.
  const std::string half(limit_bytes("file_text_bytes") / 2 + 1, 'g');
  const std::string patch = "@@ -2 +2 @@\n-" + half + "\n+x\n";
  EXPECT_EQ(reverse_apply_patch(half + "\nx\n", patch), std::nullopt);
  // The same patch succeeds on a short first line, which shows that the refusal above came from
  // the size of the result.
  EXPECT_EQ(reverse_apply_patch("k\nx\n", patch), "k\n" + half + "\n");
}

}  // namespace
}  // namespace tidewharf::unified_diff_test
