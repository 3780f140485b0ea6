/*
 * Asks the system for the process's working directory and converts the path to text; a failure of
 * either step is returned as an Error.
 */
#include "app/current_directory.hpp"

#include <filesystem>

#include "platform/path_text.hpp"

namespace tidewharf {

Result<std::string> current_directory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return Error(error.message());
  auto text = platform::path_text(path);
  if (!text) return Error("The current directory's name is not valid Unicode.");
  return std::move(*text);
}

}  // namespace tidewharf
