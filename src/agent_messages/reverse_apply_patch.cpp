#include "agent_messages/reverse_apply_patch.hpp"

#include <charconv>
#include <vector>

#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

// One side of a hunk: whole lines, each with its line break unless it was
// marked "\ No newline at end of file".
struct Hunk {
  std::size_t old_start = 0;
  std::size_t old_count = 0;
  std::size_t new_start = 0;
  std::size_t new_count = 0;
  std::vector<std::string> old_lines;
  std::vector<std::string> new_lines;
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool read_number(std::string_view& text, std::size_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// "-a[,b] +c[,d]" after "@@ ", with a count of 1 when it is left out.
bool read_range(std::string_view& text, char sign, std::size_t& start, std::size_t& count) {
  if (text.empty() || text.front() != sign) return false;
  text.remove_prefix(1);
  if (!read_number(text, start)) return false;
  count = 1;
  if (!text.empty() && text.front() == ',') {
    text.remove_prefix(1);
    if (!read_number(text, count)) return false;
  }
  return true;
}

std::optional<Hunk> read_hunk_header(std::string_view line) {
  if (!line.starts_with("@@ ")) return std::nullopt;
  line.remove_prefix(3);
  Hunk hunk;
  if (!read_range(line, '-', hunk.old_start, hunk.old_count)) return std::nullopt;
  if (!line.starts_with(' ')) return std::nullopt;
  line.remove_prefix(1);
  if (!read_range(line, '+', hunk.new_start, hunk.new_count)) return std::nullopt;
  if (!line.starts_with(" @@")) return std::nullopt;
  return hunk;
}

std::optional<std::vector<Hunk>> parse_patch(std::string_view patch) {
  const std::vector<std::string_view> lines = split_lines(patch);
  std::size_t i = 0;
  // Anything before the file header ("diff --git", "index" lines) is skipped.
  while (i < lines.size() && !lines[i].starts_with("--- ")) ++i;
  if (i + 1 >= lines.size() || !lines[i + 1].starts_with("+++ ")) return std::nullopt;
  i += 2;
  std::vector<Hunk> hunks;
  while (i < lines.size()) {
    std::string_view header = lines[i];
    if (header.ends_with('\n')) header.remove_suffix(1);
    auto hunk = read_hunk_header(header);
    if (!hunk) return std::nullopt;
    ++i;
    std::size_t old_left = hunk->old_count;
    std::size_t new_left = hunk->new_count;
    // Which sides the line just read belongs to, for a following marker.
    bool last_old = false;
    bool last_new = false;
    while (i < lines.size() && (old_left > 0 || new_left > 0 || lines[i].starts_with('\\'))) {
      std::string_view line = lines[i++];
      const bool has_break = line.ends_with('\n');
      if (line.starts_with('\\')) {
        if (!last_old && !last_new) return std::nullopt;
        if (last_old && hunk->old_lines.back().ends_with('\n')) hunk->old_lines.back().pop_back();
        if (last_new && hunk->new_lines.back().ends_with('\n')) hunk->new_lines.back().pop_back();
        last_old = last_new = false;
        continue;
      }
      // Some tools strip the single space of an empty context line.
      const char kind = (line == "\n") ? ' ' : line.front();
      std::string content(line == "\n" ? line : line.substr(1));
      if (!has_break) content.push_back('\n');  // the patch text itself ended here
      last_old = kind == ' ' || kind == '-';
      last_new = kind == ' ' || kind == '+';
      if (kind != ' ' && kind != '-' && kind != '+') return std::nullopt;
      if (last_old) {
        if (old_left == 0) return std::nullopt;
        --old_left;
        hunk->old_lines.push_back(content);
      }
      if (last_new) {
        if (new_left == 0) return std::nullopt;
        --new_left;
        hunk->new_lines.push_back(std::move(content));
      }
    }
    if (old_left > 0 || new_left > 0) return std::nullopt;
    hunks.push_back(std::move(*hunk));
  }
  if (hunks.empty()) return std::nullopt;
  return hunks;
}

bool matches_at(const std::vector<std::string_view>& text, std::size_t at, const std::vector<std::string>& lines) {
  if (at + lines.size() > text.size()) return false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (text[at + k] != lines[k]) return false;
  }
  return true;
}

// Where the hunk's new side stands in `text`: exactly at the line its header
// names. The patches reversed here were made against this very text, so a
// hunk found elsewhere would mean the file is not the one the patch describes.
std::optional<std::size_t> locate(const std::vector<std::string_view>& text, std::size_t floor,
                                  const Hunk& hunk) {
  const std::size_t named = hunk.new_count == 0 ? hunk.new_start : (hunk.new_start == 0 ? 0 : hunk.new_start - 1);
  if (named >= floor && matches_at(text, named, hunk.new_lines)) return named;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reverse_apply_patch(std::string_view text, std::string_view patch) {
  const std::size_t limit = limit_bytes("file_text_bytes");
  if (text.size() > limit || patch.size() > limit) return std::nullopt;
  std::string with_header;
  if (patch.size() >= 2 && patch.starts_with("@@")) {
    with_header = "--- before\n+++ after\n";
    with_header.append(patch);
    patch = with_header;
  }
  const auto hunks = parse_patch(patch);
  if (!hunks) return std::nullopt;
  const std::vector<std::string_view> lines = split_lines(text);
  std::string before;
  std::size_t next = 0;  // the first line of `text` not yet copied
  for (const Hunk& hunk : *hunks) {
    const auto at = locate(lines, next, hunk);
    if (!at) return std::nullopt;
    for (; next < *at; ++next) before.append(lines[next]);
    for (const std::string& line : hunk.old_lines) before.append(line);
    next = *at + hunk.new_lines.size();
    if (before.size() > limit) return std::nullopt;
  }
  for (; next < lines.size(); ++next) before.append(lines[next]);
  if (before.size() > limit) return std::nullopt;
  return before;
}

bool is_unified_diff(std::string_view patch) { return parse_patch(patch).has_value(); }

}  // namespace tidewharf
