#pragma once
// The per-file diffs of a Git-style multi-file diff, as Copilot reports the
// edits of a finished tool, so that each changed file gets its own diff.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewharf {

struct FileDiff {
  std::optional<std::string> old_name;  // the `--- ` name without its "a/"
  std::optional<std::string> new_name;  // the `+++ ` name without its "b/"
  std::string diff;                     // from the `--- ` line to the piece's end
};

// The pieces between "\ndiff --git " separators that hold a unified diff
// whose hunks parse; the others are skipped.
std::vector<FileDiff> split_file_diffs(std::string_view text);

}  // namespace tidewharf
