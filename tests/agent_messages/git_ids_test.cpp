/*
 * Checks the blob ids computed here against the git program, and the reading of id pairs from the
 * index lines of a diff. The two belong together because ids read from a diff are matched against
 * ids computed from text, so both must be full 40-digit ids. The first test needs git and a shell
 * on the machine.
 */
#include <gtest/gtest.h>

#include "agent_messages/git_blob_id.hpp"
#include "agent_messages/git_index_line.hpp"
#include "support/run_program.hpp"

namespace tidewharf::git_ids_test {
namespace {

using testing_support::run_program;
using testing_support::shell_quote;

// printf '%s' passes the content on without adding a newline or reading escapes in it, either of
// which would change the id. The cut at 40 drops the newline git prints after the id.
std::string git_hash_object(const std::string& content) {
  const auto run = run_program("printf '%s' " + shell_quote(content) + " | git hash-object --stdin");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out.substr(0, 40);
}

TEST(GitBlobId, EqualsGitsOwnIds) {
  EXPECT_EQ(git_blob_id(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  // Git hashes the length in bytes along with the content. In UTF-8 "größe\n" is 8 bytes but 6
  // characters, so counting characters would give another id.
  for (const std::string content : {"0123456789", "0123456789\n", "two\nlines\n", "größe\n"}) {
    SCOPED_TRACE(content);
    const std::string id = git_blob_id(content);
    EXPECT_EQ(id, git_hash_object(content));
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(git_blob_id("0123456789"), git_blob_id("0123456789\n"));
  // Content with a NUL byte is hashed whole, not up to the NUL.
  EXPECT_NE(git_blob_id(std::string("a\0b", 3)), git_blob_id("a"));
}

TEST(GitIndexLine, ParsesOnlyFullIds) {
  const std::string old_id(40, 'a');
  const std::string new_id = "0123456789ABCDEF0123456789abcdef01234567";
  struct Case {
    std::string name, line;
    bool parsed;
  };
  // The "three_dots" case drops one digit of new_id, so a dot and 39 digits follow the first two
  // dots. The length of 40 is right and the dot alone must cause the refusal.
  const std::vector<Case> cases = {
      {"with_mode", "index " + old_id + ".." + new_id + " 100644", true},
      {"without_mode", "index " + old_id + ".." + new_id, true},
      {"several_blanks_before", "index \t " + old_id + ".." + new_id + "\t100644", true},
      {"abbreviated", "index 1234567..89abcde 100644", false},
      {"no_space_after_index", "index\t" + old_id + ".." + new_id, false},
      {"other_line", "diff --git a/x b/x", false},
      {"three_dots", "index " + old_id + "..." + new_id.substr(1), false},
      {"longer_token", "index " + old_id + ".." + new_id + "0", false},
      {"not_hex", "index " + std::string(40, 'g') + ".." + new_id, false},
      {"only_prefix", "index ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pair = parse_git_index_line(c.line);
    ASSERT_EQ(pair.has_value(), c.parsed);
    if (pair) {
      EXPECT_EQ(*pair, (IndexPair{old_id, new_id}));
    }
  }
}

TEST(GitIndexLine, PairsOfAWholeDiffInOrderWithCarriageReturns) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  // The abbreviated "index 123..456" is skipped without ending the search, and the last line
  // counts although no newline closes it.
  const std::string diff = "diff --git a/x b/x\r\nindex " + a + ".." + b + " 100644\r\n--- a/x\n+++ b/x\n"
                           "@@ -1 +1 @@\n-x\n+y\nindex 123..456\nindex " + b + ".." + c;
  EXPECT_EQ(parse_git_index_pairs(diff), (std::vector<IndexPair>{{a, b}, {b, c}}));
}

}  // namespace
}  // namespace tidewharf::git_ids_test
