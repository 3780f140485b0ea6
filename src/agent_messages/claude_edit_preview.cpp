#include "agent_messages/claude_edit_preview.hpp"

#include <system_error>

#include "agent_messages/read_text_file.hpp"
#include "agent_messages/unified_diff.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

std::optional<std::filesystem::path> preview_path(const nlohmann::json& cwd, const nlohmann::json& input) {
  const nlohmann::json& file_path = json_member(input, "file_path");
  if (!cwd.is_string() || !file_path.is_string()) return std::nullopt;
  return std::filesystem::path(cwd.get<std::string>()) / file_path.get<std::string>();
}

Task<std::optional<PreviewFile>> read_preview_file(std::filesystem::path path) {
  auto text = co_await read_text_file(path);
  // Asked even after a successful read, so that every preview costs the same
  // two steps whatever the file.
  auto querying = run_blocking([path] {
    std::error_code error;
    (void)std::filesystem::status(path, error);
    return error == std::errc::no_such_file_or_directory;
  });
  const auto queried = co_await std::move(querying);
  const bool missing = queried.ok() && *queried;
  if (text) co_return PreviewFile{std::move(*text), false};
  if (missing) co_return PreviewFile{std::string(), true};
  co_return std::nullopt;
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
    patch = unified_diff(file.before_text, old_string.get<std::string>(), *new_text,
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

}  // namespace tidewharf
