#pragma once
// Finding a program the way the host's shell does: the entries of a search
// path, the candidate files for one program name, and whether a file may be
// run. The rules of both families of systems are pure functions over text so
// that either can be exercised on any host.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewharf::platform {

enum class SearchPathStyle {
  Posix,    // `:` separates entries; nothing is quoted; a program is run by its exact name
  Windows,  // `;` separates entries, `"` quotes; a name without extension is also tried with `.exe`
};

#if defined(_WIN32)
inline constexpr SearchPathStyle kHostSearchPathStyle = SearchPathStyle::Windows;
#else
inline constexpr SearchPathStyle kHostSearchPathStyle = SearchPathStyle::Posix;
#endif

// The directory entries of a search-path value, in order. Empty entries are
// kept: each stands for the current directory, and an empty value is one
// empty entry.
std::vector<std::string> split_search_path(std::string_view value, SearchPathStyle style);

// Every file to look at for `program`, in the order to look: the name itself
// when it is absolute or names a directory part, else the name joined to
// each entry of `search_path` (an empty entry gives the bare name). Under the
// Windows rules each candidate without an extension is followed by the same
// name with `.exe`.
std::vector<std::string> program_candidates(std::string_view program, std::string_view search_path,
                                            SearchPathStyle style);

// Whether the file name of a path has an extension: a `.` after its first
// character, except the name `..`.
bool file_name_has_extension(std::string_view path, SearchPathStyle style);

// The value of an environment variable as UTF-8 text, or nullopt when it is
// not set. A variable set to nothing is an empty text.
std::optional<std::string> environment_variable(const char* name);

// Whether the host would run the file at `path`: it exists (links followed)
// and is not a directory, and on POSIX hosts it has an execute permission
// bit. Blocking; every failure to look counts as no.
bool is_runnable_file(const std::filesystem::path& path) noexcept;

}  // namespace tidewharf::platform
