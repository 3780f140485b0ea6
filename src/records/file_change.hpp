#pragma once
// FileChange: one changed file of a tool message.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tidewharf {

struct FileChange {
  std::string path;
  std::optional<std::string> new_path;     // after a move or rename
  std::optional<std::string> patch;        // unified diff
  std::optional<std::string> before_text;  // the whole file before
  std::optional<std::string> after_text;   // the whole file after
  bool created = false;
  bool deleted = false;
  // The diff was made between excerpts, so its line numbers are not the file's.
  bool fragment = false;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// All eight keys, absent texts as null.
nlohmann::json serialize_file_change(const FileChange& change);

}  // namespace tidewharf
