#pragma once
// The message translation that loading a saved Claude Code transcript uses.

#include "agent/load_claude_transcript.hpp"

namespace tidewharf {

TranscriptTranslation claude_transcript_translation();

}  // namespace tidewharf
