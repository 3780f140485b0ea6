#include "app/current_directory.hpp"

#include <filesystem>

#include "runtime/utf8.hpp"

namespace tidewharf {

Result<std::string> current_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return Error(error.message());
  // On Windows the native name is UTF-16; u8string converts it, and fails
  // only on an unpaired surrogate.
  std::string text;
  try {
    auto utf8 = path.u8string();
    text.assign(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return Error("The current directory's name is not valid Unicode.");
  }
  if (!is_valid_utf8(text)) return Error("The current directory's name is not valid Unicode.");
  return text;
}

}  // namespace tidewharf
