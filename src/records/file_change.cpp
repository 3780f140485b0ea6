/*
 * Builds the JSON object of one changed file, sending its optional texts through one helper so
 * that an absent text still gets its key.
 */
#include "records/file_change.hpp"

namespace tidewharf {
namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  // An empty string counts as present and stays "", distinct from null.
  if (text) return *text;
  return nullptr;
}

}  // namespace

nlohmann::json serialize_file_change(const FileChange& change) {
  return nlohmann::json{
      {"path", change.path},
      {"new_path", optional_text(change.new_path)},
      {"patch", optional_text(change.patch)},
      {"before_text", optional_text(change.before_text)},
      {"after_text", optional_text(change.after_text)},
      {"created", change.created},
      {"deleted", change.deleted},
      {"fragment", change.fragment},
  };
}

}  // namespace tidewharf
