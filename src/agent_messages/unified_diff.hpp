#pragma once
// Unified diffs of whole texts, as shown on file-change cards: the header
// lines "--- original" and "+++ modified", then Git's hunks for the same two
// texts (three lines of context, "\ No newline at end of file").

#include <optional>
#include <string>
#include <string_view>

namespace tidewharf {

// The diff from `before` to `after`; two equal texts give the header lines
// alone. No size limit: callers bound what they pass.
std::string diff_texts(std::string_view before, std::string_view after);

// The same within the file text limit: empty (no diff shown) when either
// text is larger, since diffing texts of megabytes could hold the server's
// thread for seconds.
std::string diff_texts_within_limit(std::string_view before, std::string_view after);

// The diff of `text` against `text` with `old_text` replaced by `new_text`
// (every occurrence when `replace_all`, else the only one), within the file
// text limit; none when the replacement cannot be made.
std::optional<std::string> unified_diff(std::string_view text, std::string_view old_text,
                                        std::string_view new_text, bool replace_all);

}  // namespace tidewharf
