#pragma once
// The conversation that a file in a Claude Code project directory is the
// transcript of, read from its name: `<uuid>.jsonl`, the UUID in any of its
// text forms.

#include <filesystem>
#include <optional>
#include <string>

namespace tidewharf {

// The conversation id in its lower-case hyphenated form, or none when the
// name is not a transcript's (extension other than exactly "jsonl", a stem
// that is not valid UTF-8 or not a UUID).
std::optional<std::string> transcript_conversation_id(const std::filesystem::path& file_name);

}  // namespace tidewharf
