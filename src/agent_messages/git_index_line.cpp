/*
 * Finds the "index" lines of a Git-style diff and takes the two full blob ids from each. The
 * whole-diff function cuts the text into lines and passes each to the single-line parser, which
 * skips whatever doesn't fit.
 */
#include "agent_messages/git_index_line.hpp"

#include "json_process/unicode_space.hpp"

namespace tidewharf {
namespace {

constexpr std::string_view kIndexPrefix = "index ";
constexpr std::size_t kIdLength = 40;
// 40 + 2 + 40 = 82 characters: both ids and the two dots.
constexpr std::size_t kTokenLength = kIdLength + 2 + kIdLength;

bool is_hex_id(std::string_view text) {
  if (text.size() != kIdLength) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Trimming moves the start of the view only if a blank stood there, so comparing the pointers is
// enough.
bool starts_with_space(std::string_view text) {
  return !text.empty() && trim_unicode_space(text).data() != text.data();
}

}  // namespace

std::optional<IndexPair> parse_git_index_line(std::string_view line) {
  if (!line.starts_with(kIndexPrefix)) return std::nullopt;
  std::string_view rest = line.substr(kIndexPrefix.size());
  // Skip the blanks before the first token; trimming the end as well does no
  // harm, the token is checked up to the next blank below.
  rest = trim_unicode_space(rest);
  // This length check must come first: the substr calls below rely on 82 characters being there.
  if (rest.size() < kTokenLength) return std::nullopt;
  const std::string_view after = rest.substr(kTokenLength);
  // A file mode after a blank, as in " 100644", is accepted; a 41st digit directly after the
  // second id is not.
  if (!after.empty() && !starts_with_space(after)) return std::nullopt;
  const std::string_view old_id = rest.substr(0, kIdLength);
  const std::string_view dots = rest.substr(kIdLength, 2);
  const std::string_view new_id = rest.substr(kIdLength + 2, kIdLength);
  if (dots != ".." || !is_hex_id(old_id) || !is_hex_id(new_id)) return std::nullopt;
  return IndexPair{std::string(old_id), std::string(new_id)};
}

std::vector<IndexPair> parse_git_index_pairs(std::string_view diff) {
  std::vector<IndexPair> pairs;
  while (!diff.empty()) {
    const std::size_t end = diff.find('\n');
    std::string_view line = diff.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto pair = parse_git_index_line(line)) pairs.push_back(std::move(*pair));
    // The last line may lack a newline. Without this break, `end + 1` would wrap to 0 and the loop
    // would never finish.
    if (end == std::string_view::npos) break;
    diff.remove_prefix(end + 1);
  }
  return pairs;
}

}  // namespace tidewharf
