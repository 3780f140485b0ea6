#include "platform/file_links.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tidewharf::platform {

bool is_link(const std::filesystem::file_status& status) noexcept {
  if (std::filesystem::is_symlink(status)) return true;
#if defined(_WIN32) && defined(_MSC_VER)
  // The Microsoft library reports junctions with a type of their own.
  if (status.type() == std::filesystem::file_type::junction) return true;
#endif
  return false;
}

bool is_absolute_path_text(std::string_view text) noexcept {
#if defined(_WIN32)
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
      text[1] == ':' && separator(text[2])) {
    return true;
  }
  // \\server\share, \\?\ (verbatim) and \\.\ (device) all begin with two
  // separators.
  return text.size() >= 2 && separator(text[0]) && separator(text[1]);
#else
  return !text.empty() && text.front() == '/';
#endif
}

std::error_code remove_link(const std::filesystem::path& link) noexcept {
  std::error_code error;
#if defined(_WIN32)
  // A directory link (symbolic or junction) is removed as a directory, which
  // deletes the reparse point and leaves its target alone.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!RemoveDirectoryW(link.c_str())) error.assign(static_cast<int>(GetLastError()), std::system_category());
    return error;
  }
#endif
  // std::filesystem::remove never follows a symbolic link.
  std::filesystem::remove(link, error);
  return error;
}

}  // namespace tidewharf::platform
