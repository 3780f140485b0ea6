#pragma once
// The translation that a saved Claude Code transcript is loaded with: the
// same record conversion, file changes and image embedding as a live
// session, so that a resumed conversation shows its messages as they were.

#include "agent/load_claude_transcript.hpp"

namespace tidewharf {

TranscriptTranslation claude_transcript_translation();

}  // namespace tidewharf
