#pragma once
// The preview shown with a Claude Code permission request for Write or Edit:
// the file's current text and the unified diff of the proposed edit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/file_change.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

struct PreviewFile {
  std::string before_text;  // empty when the file is missing
  bool missing = false;     // the file does not exist
};

// The file a request's `input`.`file_path` names, joined to the thread's
// `cwd` (an absolute path stands for itself); none unless both are texts.
std::optional<std::filesystem::path> preview_path(const nlohmann::json& cwd, const nlohmann::json& input);

// The file's text, or the empty text of a file that does not exist; none
// for a file that exists but cannot be shown (binary, too large, ...).
Task<std::optional<PreviewFile>> read_preview_file(std::filesystem::path path);

// The change that the tool `tool_name` ("Write" or "Edit") would make with
// `input`; none when no patch can be built, and then the tool message keeps
// its converted form.
std::optional<FileChange> claude_edit_preview(std::string_view tool_name, const nlohmann::json& input,
                                              const PreviewFile& file);

}  // namespace tidewharf
