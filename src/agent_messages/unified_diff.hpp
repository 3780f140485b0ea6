#pragma once
// Unified diffs of two texts, line by line, as the browser's diff view reads
// them: the two file header lines, then hunks with three lines of context.

#include <string>
#include <string_view>

namespace tidewharf {

// "--- <old_label>\n+++ <new_label>\n" and the hunks that turn `old_text`
// into `new_text`; a side whose last line has no line feed is followed by
// "\ No newline at end of file". Equal texts give the two header lines only.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_label,
                         std::string_view new_label);

}  // namespace tidewharf
