/*
 * Finds one embedded file by binary search in the table sorted by path, and returns its entry or
 * nothing.
 */
#include "app/embedded_files.hpp"

#include <algorithm>
#include <string>

namespace tidewharf {

std::optional<EmbeddedFile> get_embedded_file(std::string_view path) {
  std::string key(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  auto files = embedded_files();
  auto found = std::lower_bound(files.begin(), files.end(), key,
                                [](const EmbeddedFile& file, const std::string& wanted) {
                                  return file.path < std::string_view(wanted);
                                });
  // The search stops at the first path not below the key, which for a missing file is a neighbour,
  // so equality decides.
  if (found == files.end() || found->path != key) return std::nullopt;
  return *found;
}

}  // namespace tidewharf
