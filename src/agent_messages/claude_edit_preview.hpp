#pragma once
// The preview shown with a Claude Code permission request for Write or Edit:
// the file's current text and the unified diff of the proposed edit.

#include <cstddef>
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

  friend bool operator==(const PreviewFile&, const PreviewFile&) = default;
};

// The file a request's `input`.`file_path` names, joined to the thread's
// `cwd` (an absolute path stands for itself); none unless both are texts.
std::optional<std::filesystem::path> preview_path(const nlohmann::json& cwd, const nlohmann::json& input);

// The file's text, or the empty text of a file that does not exist; none
// for a file that exists but cannot be shown (binary, too large, longer than
// `room` bytes, ...). Blocking.
std::optional<PreviewFile> read_preview_file_now(const std::filesystem::path& path, std::size_t room);

// The change that the tool `tool_name` ("Write" or "Edit") would make with
// `input`; none when no patch can be built, and then the tool message keeps
// its converted form.
std::optional<FileChange> claude_edit_preview(std::string_view tool_name, const nlohmann::json& input,
                                              const PreviewFile& file);

// The members of a request's `input` that a preview reads, each text only
// when a preview could use it (no longer than the file text limit): what the
// preview's job takes along rather than the whole input.
nlohmann::json preview_input(const nlohmann::json& input);

// The file read and the change built on the blocking pool; none when the
// file's text and the diff together take more than `room` bytes.
Task<std::optional<FileChange>> build_claude_edit_preview(std::filesystem::path path, std::string tool_name,
                                                          nlohmann::json input, std::size_t room);

}  // namespace tidewharf
