#pragma once
// Finding the one transcript file of a Claude Code conversation in the
// store, whichever project directory holds it.

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

// The id in the lower-case hyphenated form, or "Invalid Claude Code
// conversation ID." with the parser's reason.
Result<std::string> parse_claude_conversation_id(std::string_view conversation_id);

// The transcript's path as its project directory names it (its file name may
// spell the id in any UUID form). A transcript that is a link stays the link:
// reading follows it, removing takes the link and never its target. Two
// names of one file are one transcript; two files are "Multiple saved files
// have this Claude Code conversation ID.".
Task<Result<std::filesystem::path>> locate_claude_transcript(std::string conversation_id);

}  // namespace tidewharf
