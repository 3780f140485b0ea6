#pragma once
// The size bounds of the file texts that previews and file changes read,
// diff, patch or store: larger texts are left out rather than cut.

#include <cstddef>

#include "runtime/limits.hpp"

namespace tidewharf {

// The file texts that the server itself adds for one agent message (texts
// read from disk, rebuilt from a turn's patches, or copied onto more than one
// change), in bytes. A change past it is shown as the agent described it,
// without a before-text, and a preview past it is not made. A message of a
// few hundred bytes may name the same large file a thousand times; each
// name would otherwise cost a whole copy.
inline constexpr std::size_t kMessageFileTextBytes = 8 * 1024 * 1024;

// The same for all the messages of one turn together, in bytes: the texts
// its messages already hold and those still being read count against it.
// Past it, as past the bound of one message.
inline constexpr std::size_t kTurnFileTextBytes = 32 * 1024 * 1024;

// What a Claude Code preview (the file's text and the diff of the proposed
// edit) may take of that room, in bytes: a preview past it is not made.
inline constexpr std::size_t kPreviewFileTextBytes = 4 * program_limit("file_text_bytes");

// Rebuilding the before-texts of a turn reads each file and walks it back
// through the turn's patches; the bytes of the texts one message has read
// and built that way, at most. Past it the file being walked gets no
// before-texts and no further file is read.
inline constexpr std::size_t kTurnDiffWalkBytes = 64 * 1024 * 1024;

}  // namespace tidewharf
