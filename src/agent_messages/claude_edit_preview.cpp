#include "agent_messages/claude_edit_preview.hpp"

#include <system_error>

#include "agent_messages/read_text_file.hpp"
#include "runtime/limits.hpp"
#include "agent_messages/unified_diff.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

std::optional<std::filesystem::path> preview_path(const nlohmann::json& cwd, const nlohmann::json& input) {
  const nlohmann::json& file_path = json_member(input, "file_path");
  if (!cwd.is_string() || !file_path.is_string()) return std::nullopt;
  return std::filesystem::path(cwd.get<std::string>()) / file_path.get<std::string>();
}

std::optional<PreviewFile> read_preview_file_now(const std::filesystem::path& path, std::size_t room) {
  auto text = read_text_file(path, room);
  // Asked even after a successful read, so that every preview costs the same
  // two steps whatever the file.
  std::error_code error;
  (void)std::filesystem::status(path, error);
  const bool missing = error == std::errc::no_such_file_or_directory;
  if (text) return PreviewFile{std::move(*text), false};
  if (missing) return PreviewFile{std::string(), true};
  return std::nullopt;
}

std::optional<FileChange> claude_edit_preview(std::string_view tool_name, const nlohmann::json& input,
                                              const PreviewFile& file) {
  const nlohmann::json& file_path = json_member(input, "file_path");
  if (!file_path.is_string()) return std::nullopt;
  std::optional<std::string> patch;
  const std::string* new_text = nullptr;
  if (tool_name == "Write") {
    const nlohmann::json& content = json_member(input, "content");
    if (!content.is_string()) return std::nullopt;
    new_text = content.get_ptr<const std::string*>();
    patch = unified_diff(file.before_text, file.before_text, *new_text, false);
  } else if (tool_name == "Edit") {
    const nlohmann::json& old_string = json_member(input, "old_string");
    const nlohmann::json& new_string = json_member(input, "new_string");
    // An edit without both texts proposes nothing that could be shown.
    if (!old_string.is_string() || !new_string.is_string()) return std::nullopt;
    new_text = new_string.get_ptr<const std::string*>();
    patch = unified_diff(file.before_text, old_string.get_ref<const std::string&>(), *new_text,
                         is_true(input, "replace_all"));
  }
  if (!patch) return std::nullopt;
  FileChange change;
  change.path = file_path.get<std::string>();
  change.patch = std::move(patch);
  change.before_text = file.before_text;
  change.created = file.missing || (file.before_text.empty() && !new_text->empty());
  return change;
}

nlohmann::json preview_input(const nlohmann::json& input) {
  nlohmann::json kept = nlohmann::json::object();
  // A longer text could not be diffed (`content`, `new_string`) or found in
  // a file that can be (`old_string`): without it there is no preview either.
  for (const char* key : {"file_path", "content", "old_string", "new_string"}) {
    const nlohmann::json& value = json_member(input, key);
    if (value.is_string() && value.get_ref<const std::string&>().size() <= limit_bytes("file_text_bytes")) kept[key] = value;
  }
  if (const nlohmann::json& flag = json_member(input, "replace_all"); flag.is_boolean()) kept["replace_all"] = flag;
  return kept;
}

Task<std::optional<FileChange>> build_claude_edit_preview(std::filesystem::path path, std::string tool_name,
                                                          nlohmann::json input, std::size_t room) {
  auto build = [path = std::move(path), tool_name = std::move(tool_name), input = std::move(input),
                room]() -> std::optional<FileChange> {
    auto file = read_preview_file_now(path, room);
    if (!file) return std::nullopt;
    auto change = claude_edit_preview(tool_name, input, *file);
    // The diff is of the file's size too: the two together fit the room.
    if (change && change->patch && change->patch->size() > room - file->before_text.size()) return std::nullopt;
    return change;
  };
  auto built = co_await run_blocking(std::move(build));
  // A job that failed in a way of its own shows no preview, as a file that
  // cannot be read does.
  if (!built) co_return std::nullopt;
  co_return std::move(*built);
}

}  // namespace tidewharf
