#pragma once
// reverse_apply_patch: the text a file had before a unified diff was applied
// to it, so that a change reported after the fact can show its before-text.

#include <optional>
#include <string>
#include <string_view>

namespace tidewharf {

// None when the patch does not parse, has no hunks or does not fit `text`,
// and when any of the texts passes the file text limit. A patch that starts
// with "@@" is a bare list of hunks of one file.
std::optional<std::string> reverse_apply_patch(std::string_view text, std::string_view patch);

// Whether `patch` is a file header ("--- ", "+++ ") followed by hunks whose
// lines add up to the counts of their headers.
bool is_unified_diff(std::string_view patch);

}  // namespace tidewharf
