#include "agent_messages/copilot_file_diffs.hpp"

#include "agent_messages/reverse_apply_patch.hpp"

namespace tidewharf {
namespace {

// The file name of a "--- " or "+++ " line (up to a tab), without Git's
// two-character prefix.
std::optional<std::string> header_name(std::string_view diff, std::string_view marker) {
  // Built by appending: `"\n" + std::string(marker)` makes g++ 12 warn,
  // wrongly, of overlapping copies.
  std::string line_start(1, '\n');
  line_start += marker;
  std::size_t start = diff.starts_with(marker) ? 0 : diff.find(line_start);
  if (start == std::string_view::npos) return std::nullopt;
  if (start != 0) ++start;
  std::string_view line = diff.substr(start + marker.size());
  line = line.substr(0, line.find('\n'));
  line = line.substr(0, line.find('\t'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() < 2) return std::nullopt;
  return std::string(line.substr(2));
}

}  // namespace

std::vector<FileDiff> split_file_diffs(std::string_view text) {
  static constexpr std::string_view kSeparator = "\ndiff --git ";
  std::vector<FileDiff> diffs;
  while (true) {
    const std::size_t separator = text.find(kSeparator);
    const std::string_view piece = text.substr(0, separator);
    if (const std::size_t start = piece.find("--- "); start != std::string_view::npos) {
      const std::string_view diff = piece.substr(start);
      if (is_unified_diff(diff)) diffs.push_back(FileDiff{header_name(diff, "--- "), header_name(diff, "+++ "), std::string(diff)});
    }
    if (separator == std::string_view::npos) break;
    text.remove_prefix(separator + kSeparator.size());
  }
  return diffs;
}

}  // namespace tidewharf
