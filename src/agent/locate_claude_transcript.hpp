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

struct LocatedTranscript {
  // As its project directory names it (its file name may spell the id in any
  // UUID form). A transcript that is a link stays the link: reading follows
  // it, removing takes the link and never its target.
  std::filesystem::path path;
  // Its project directory is a link, so the file lies wherever the link
  // leads: it may be read, but nothing is removed through it.
  bool behind_linked_project = false;
};

// The conversation's one transcript. Two names of one file are one
// transcript, the name through a real project directory first; two files are
// "Multiple saved files have this Claude Code conversation ID.".
Task<Result<LocatedTranscript>> locate_claude_transcript(std::string conversation_id);

}  // namespace tidewharf
