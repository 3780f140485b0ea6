/*
 * Turns a program name and a search path into an ordered list of files to try, and tells whether
 * one of them could be run. program_candidates splits the path, joins each entry to the name and,
 * under the Windows rules, adds a retry name. These steps work on text alone and take the style as
 * an argument; only environment_variable and is_runnable_file ask the host.
 */
#include "platform/program_search.hpp"

#include <cstdlib>

#include "platform/path_text.hpp"
#include "platform/windows_search_rules.hpp"

namespace tidewharf::platform {

std::vector<std::string> split_search_path(std::string_view value, SearchPathStyle style) {
  if (style == SearchPathStyle::Windows) return windows_rules::split_search_path(value);
  // Starting with one empty entry keeps empty ones in place: "/bin::/opt" gives "/bin", "" and
  // "/opt", and an empty value gives one empty entry.
  std::vector<std::string> entries(1);
  for (char c : value) {
    if (c == ':') {
      entries.emplace_back();
    } else {
      entries.back().push_back(c);
    }
  }
  return entries;
}

namespace {

bool is_separator(char c, SearchPathStyle style) noexcept {
  return style == SearchPathStyle::Windows ? windows_rules::is_separator(c) : c == '/';
}

std::string join(std::string_view directory, std::string_view name, SearchPathStyle style) {
  std::string joined(directory);
  // An empty directory gets no separator, since "/ls" would name the root instead of the current
  // directory. A directory that already ends in one, such as "/", gets no second.
  if (!joined.empty() && !is_separator(joined.back(), style)) {
    joined.push_back(style == SearchPathStyle::Windows ? '\\' : '/');
  }
  joined += name;
  return joined;
}

}  // namespace

bool file_name_has_extension(std::string_view path, SearchPathStyle style) {
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1], style)) --start;
  // Only the part after the last separator counts, so the dot in "tools.d/run" is not an
  // extension. The search for a dot starts at the second character: ".profile" has no extension,
  // while "run.sh" and "run." do.
  std::string_view name = path.substr(start);
  if (name == "..") return false;
  return name.size() > 1 && name.find('.', 1) != std::string_view::npos;
}

std::vector<std::string> program_candidates(std::string_view program, std::string_view search_path,
                                            SearchPathStyle style) {
  std::vector<std::string> places;
  bool direct = style == SearchPathStyle::Windows ? windows_rules::names_a_location(program)
                                                  : program.find('/') != std::string_view::npos;
  // A name that gives a location is looked for there alone, and search_path is ignored.
  if (direct) {
    places.emplace_back(program);
  } else {
    for (const auto& entry : split_search_path(search_path, style)) places.push_back(join(entry, program, style));
  }
  if (style == SearchPathStyle::Posix) return places;
  std::vector<std::string> candidates;
  for (auto& place : places) {
    // Tested on the joined place, but only its file name decides. Each retry directly follows its
    // own place, so an earlier directory's retry comes before a later directory's exact name.
    bool retry = !file_name_has_extension(place, style);
    candidates.push_back(place);
    if (retry) candidates.push_back(windows_rules::executable_retry(place));
  }
  return candidates;
}

std::optional<std::string> environment_variable(const char* name) {
#if defined(_WIN32)
  // Widens each char by itself, which suits ASCII names only.
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide.c_str());
  if (value == nullptr) return std::nullopt;
  // A value holding an unpaired surrogate also gives nullopt, just as an unset variable does.
  return path_text(std::filesystem::path(value));
#else
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

bool is_runnable_file(const std::filesystem::path& path) noexcept {
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
  if constexpr (kHostSearchPathStyle == SearchPathStyle::Posix) {
    using std::filesystem::perms;
    // One execute bit of the three is enough. This does not ask whether the current user is the
    // one it applies to, so starting the file can still be refused.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
  }
  return true;
}

}  // namespace tidewharf::platform
