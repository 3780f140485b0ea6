/*
 * Resolves a path with the standard library, which fails if it does not exist, and on Windows adds
 * the extended-length prefix where it is missing.
 */
#include "platform/canonical_path.hpp"

namespace tidewharf::platform {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return Error::from_code(error);
#if defined(_WIN32)
  const std::wstring& text = canonical.native();
  if (text.starts_with(L"\\\\?\\")) return canonical;
  // Tested after the longer prefix, which also starts with two backslashes. `\\server\share`
  // becomes `\\?\UNC\server\share`.
  if (text.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
  return std::filesystem::path(L"\\\\?\\" + text);
#else
  return canonical;
#endif
}

}  // namespace tidewharf::platform
