/*
 * Converts between filesystem paths and UTF-8 strings, refusing names that have no valid text
 * form.
 */
#include "platform/path_text.hpp"

#include "runtime/utf8.hpp"

namespace tidewharf::platform {

std::optional<std::string> path_text(const std::filesystem::path& path) {
  std::string text;
  try {
    auto utf8 = path.u8string();
    text.assign(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return std::nullopt;  // the conversion from UTF-16 met an unpaired surrogate
  }
  // On POSIX u8string hands the name's bytes on unchanged, so this check is what catches a name
  // that is not UTF-8.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

Result<std::string> working_directory_text(const std::filesystem::path& directory) {
  auto text = path_text(directory);
  if (!text) return Error("The working directory is not valid UTF-8 text.");
  return std::move(*text);
}

std::filesystem::path path_from_text(std::string_view text) {
  // The char8_t string tells the path constructor that the text is UTF-8; plain char would be read
  // in the native narrow encoding, which on Windows is a code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tidewharf::platform
