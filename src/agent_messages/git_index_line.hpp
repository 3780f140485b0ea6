#pragma once
// parse_git_index_line: the two full blob ids of an "index <old>..<new>" line
// of a Git-style diff.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewharf {

struct IndexPair {
  std::string old_id;  // 40 hexadecimal digits, as written
  std::string new_id;

  friend bool operator==(const IndexPair&, const IndexPair&) = default;
};

// None for any other line, and for abbreviated ids.
std::optional<IndexPair> parse_git_index_line(std::string_view line);

// Every index pair of a whole diff, in order (lines split at "\n", a
// trailing "\r" dropped).
std::vector<IndexPair> parse_git_index_pairs(std::string_view diff);

}  // namespace tidewharf
