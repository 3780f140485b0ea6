/*
 * Cuts a search path into entries and classifies or extends program names by looking at the
 * characters alone; the file system is not consulted.
 */
#include "platform/windows_search_rules.hpp"

namespace tidewharf::platform::windows_rules {

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      // Empty entries are kept: `a;;b` gives three, and an empty value gives one.
      entries.emplace_back();
    } else {
      entries.back().push_back(c);
    }
  }
  return entries;
}

bool is_separator(char c) noexcept { return c == '\\' || c == '/'; }

bool names_a_location(std::string_view program) noexcept {
  for (char c : program) {
    if (is_separator(c) || c == ':') return true;
  }
  return false;
}

std::string executable_retry(std::string_view candidate) { return std::string(candidate) + ".exe"; }

}  // namespace tidewharf::platform::windows_rules
