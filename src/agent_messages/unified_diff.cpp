/*
 * Builds unified diffs with libgit2, either from two whole texts or from one text and a
 * replacement to be made in it. unified_diff finds the matches and checks the resulting size
 * before it builds the new text, then hands both texts to diff_texts, which writes the header and
 * appends the hunks of a Git patch. Library failures are thrown as exceptions, while a replacement
 * that cannot be made gives an empty optional.
 */
#include "agent_messages/unified_diff.hpp"

#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "runtime/limits.hpp"
#include "platform/git_library.hpp"

namespace tidewharf {
namespace {

using platform::GitLibrary;

// Throws when the library could not be loaded. Equal texts return from diff_texts before this
// call, so they need no library.
const GitLibrary& loaded_git() {
  const auto& library = platform::git_library();
  if (!library) throw std::runtime_error(library.error().display());
  return *library;
}

using PatchHandle = std::unique_ptr<git_patch, decltype(GitLibrary::patch_free)>;

PatchHandle patch_between(const GitLibrary& git, std::string_view before, std::string_view after) {
  git_diff_options options;
  git.diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  // Texts with NUL bytes are still diffed line by line, and the indent
  // heuristic is on as in Git's own default.
  options.flags = GIT_DIFF_FORCE_TEXT | GIT_DIFF_INDENT_HEURISTIC;
  // Three lines on each side and no extra gap mean that two changes with up to six unchanged lines
  // between them share a hunk; with seven they get one each.
  options.context_lines = 3;
  options.interhunk_lines = 0;
  git_patch* raw = nullptr;
  if (git.patch_from_buffers(&raw, before.data(), before.size(), "original", after.data(), after.size(),
                             "modified", &options) != 0) {
    const git_error* error = git.error_last();
    // Only an allocation failure gets here; treat it like one.
    throw std::runtime_error(error && error->message ? error->message : "libgit2 could not diff two texts.");
  }
  // The deleter is the loaded library's own patch_free, so the patch is released even when
  // append_hunks throws.
  return PatchHandle(raw, git.patch_free);
}

void append_hunks(const GitLibrary& git, std::string& out, git_patch* patch) {
  const std::size_t hunks = git.patch_num_hunks(patch);
  for (std::size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    std::size_t lines = 0;
    if (git.patch_get_hunk(&hunk, &lines, patch, h) != 0) throw std::runtime_error("libgit2 lost a hunk.");
    out.append(hunk->header, hunk->header_len);
    for (std::size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (git.patch_get_line_in_hunk(&line, patch, h, l) != 0) throw std::runtime_error("libgit2 lost a line.");
      switch (line->origin) {
        case GIT_DIFF_LINE_CONTEXT:
        case GIT_DIFF_LINE_ADDITION:
        case GIT_DIFF_LINE_DELETION:
          // These origin constants are the characters ' ', '+' and '-' themselves, so the origin
          // doubles as the line's prefix.
          out.push_back(line->origin);
          out.append(line->content, line->content_len);
          // The last line of a text without a final line break comes without
          // one; the marker line below is what says so.
          if (line->content_len == 0 || line->content[line->content_len - 1] != '\n') out.push_back('\n');
          break;
        case GIT_DIFF_LINE_CONTEXT_EOFNL:
        case GIT_DIFF_LINE_ADD_EOFNL:
        case GIT_DIFF_LINE_DEL_EOFNL:
          out.append("\\ No newline at end of file\n");
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace

std::string diff_texts(std::string_view before, std::string_view after) {
  std::string out = "--- original\n+++ modified\n";
  if (before == after) return out;
  const GitLibrary& library = loaded_git();
  PatchHandle patch = patch_between(library, before, after);
  append_hunks(library, out, patch.get());
  return out;
}

std::string diff_texts_within_limit(std::string_view before, std::string_view after) {
  const std::size_t limit = limit_bytes("file_text_bytes");
  if (before.size() > limit || after.size() > limit) return {};
  return diff_texts(before, after);
}

std::optional<std::string> unified_diff(std::string_view text, std::string_view old_text,
                                        std::string_view new_text, bool replace_all) {
  const std::size_t limit = limit_bytes("file_text_bytes");
  // old_text needs no check: if it is longer than text it is not found, which also ends without a
  // diff.
  if (text.size() > limit || new_text.size() > limit) return std::nullopt;
  // An empty old_text means filling an empty text. It must not reach the search below, where it
  // would match at every step without moving forward.
  if (old_text.empty()) {
    if (!text.empty()) return std::nullopt;
    return diff_texts(text, new_text);
  }
  std::vector<std::size_t> found;
  // The search continues behind each match, so matches do not overlap: "aa" in "aaaa" is found at
  // 0 and 2. Without replace_all, the second match makes the request ambiguous and ends it.
  for (std::size_t at = text.find(old_text); at != std::string_view::npos;
       at = text.find(old_text, at + old_text.size())) {
    found.push_back(at);
    if (found.size() > 1 && !replace_all) return std::nullopt;
  }
  if (found.empty()) return std::nullopt;
  // Every occurrence lies inside `text`, so the removed part never exceeds
  // it; only the added part can grow past the limit (or overflow).
  const std::size_t kept = text.size() - found.size() * old_text.size();
  const std::size_t room = limit - std::min(kept, limit);
  // Dividing avoids a product that could overflow. With a limit of 100, a text of 90 and three
  // matches of 10 bytes, kept is 60 and room 40; a new_text of 20 fits twice, so three are
  // refused.
  if (!new_text.empty() && found.size() > room / new_text.size()) return std::nullopt;
  if (kept + found.size() * new_text.size() > limit) return std::nullopt;
  std::string replaced;
  replaced.reserve(kept + found.size() * new_text.size());
  std::size_t from = 0;
  // from is the end of the previous match; whatever follows the last match is appended after the
  // loop.
  for (std::size_t at : found) {
    replaced.append(text.substr(from, at - from));
    replaced.append(new_text);
    from = at + old_text.size();
  }
  replaced.append(text.substr(from));
  return diff_texts(text, replaced);
}

}  // namespace tidewharf
