#include "agent_messages/unified_diff.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tidewharf {
namespace {

constexpr std::size_t kContext = 3;

// Lines keep their line feed, so a last line without one differs from the
// same text with one, as it must for the end-of-file marker.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class Edit : char { Keep = ' ', Remove = '-', Insert = '+' };

// Myers' shortest edit script over a and b, as one Edit per line in order.
std::vector<Edit> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a.size());
  const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
  const std::ptrdiff_t max = n + m;
  const std::ptrdiff_t offset = max + 1;
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<std::ptrdiff_t>> trace;
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t d = 0; d <= max && found < 0; ++d) {
    trace.push_back(v);
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                       : v[offset + k - 1] + 1;
      std::ptrdiff_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  // Walk back from the end through the saved frontiers.
  std::vector<Edit> script;
  std::ptrdiff_t x = n;
  std::ptrdiff_t y = m;
  for (std::ptrdiff_t d = found; d > 0; --d) {
    const auto& frontier = trace[static_cast<std::size_t>(d)];
    std::ptrdiff_t k = x - y;
    bool down = k == -d || (k != d && frontier[offset + k - 1] < frontier[offset + k + 1]);
    std::ptrdiff_t previous_k = down ? k + 1 : k - 1;
    std::ptrdiff_t previous_x = frontier[offset + previous_k];
    std::ptrdiff_t previous_y = previous_x - previous_k;
    while (x > previous_x && y > previous_y) {
      script.push_back(Edit::Keep);
      --x, --y;
    }
    script.push_back(down ? Edit::Insert : Edit::Remove);
    x = previous_x;
    y = previous_y;
  }
  while (x > 0 && y > 0) {
    script.push_back(Edit::Keep);
    --x, --y;
  }
  std::reverse(script.begin(), script.end());
  return script;
}

// "start,count", or "start" for one line; an empty range names the line before it.
void write_range(std::string& out, std::size_t start, std::size_t count) {
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out += ',';
    out += std::to_string(count);
  }
}

void write_line(std::string& out, Edit edit, std::string_view line) {
  out += static_cast<char>(edit);
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label) {
  std::string out;
  out += "--- ";
  out += old_label;
  out += "\n+++ ";
  out += new_label;
  out += '\n';
  auto a = split_lines(old_text);
  auto b = split_lines(new_text);
  // The common ends need no search; only the middle goes through Myers.
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<std::string_view> middle_a(a.begin() + prefix, a.end() - suffix);
  std::vector<std::string_view> middle_b(b.begin() + prefix, b.end() - suffix);
  std::vector<Edit> script(prefix, Edit::Keep);
  auto middle = edit_script(middle_a, middle_b);
  script.insert(script.end(), middle.begin(), middle.end());
  script.insert(script.end(), suffix, Edit::Keep);

  // Positions in a and b of each script entry.
  std::vector<std::size_t> at_a(script.size() + 1), at_b(script.size() + 1);
  for (std::size_t i = 0; i < script.size(); ++i) {
    at_a[i + 1] = at_a[i] + (script[i] != Edit::Insert ? 1 : 0);
    at_b[i + 1] = at_b[i] + (script[i] != Edit::Remove ? 1 : 0);
  }
  std::size_t i = 0;
  while (i < script.size()) {
    if (script[i] == Edit::Keep) {
      ++i;
      continue;
    }
    // A hunk: from up to three kept lines before the first change to three
    // after the last change, merging changes whose gap is at most six lines.
    std::size_t begin = i >= kContext ? i - kContext : 0;
    while (begin < i && script[begin] != Edit::Keep) ++begin;
    std::size_t end = i;
    while (end < script.size()) {
      std::size_t next_change = end;
      while (next_change < script.size() && script[next_change] != Edit::Keep) ++next_change;
      std::size_t after = next_change;
      while (after < script.size() && script[after] == Edit::Keep) ++after;
      if (after == script.size() || after - next_change > 2 * kContext) {
        end = std::min(script.size(), next_change + kContext);
        break;
      }
      end = after;
    }
    out += "@@ -";
    write_range(out, at_a[begin], at_a[end] - at_a[begin]);
    out += " +";
    write_range(out, at_b[begin], at_b[end] - at_b[begin]);
    out += " @@\n";
    for (std::size_t j = begin; j < end; ++j) {
      write_line(out, script[j], script[j] == Edit::Insert ? b[at_b[j]] : a[at_a[j]]);
    }
    i = end;
  }
  return out;
}

}  // namespace tidewharf
