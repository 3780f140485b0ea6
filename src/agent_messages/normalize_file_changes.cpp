/*
 * Turns one agent's JSON entry for a changed file into a FileChange. normalize_file_changes picks
 * the reader through the agent's dialect; the four readers then check the members they need, work
 * out the old and new text, and hand these to a diff function, while Codex may supply a finished
 * patch. The small helpers return a null pointer for a member that is not a string, so one pointer
 * test covers wrong types too. Those pointers refer into the entry, which must outlive them, and
 * texts are copied only when placed in the result.
 */
#include "agent_messages/normalize_file_changes.hpp"

#include <string>

#include "agent_messages/message_dialect.hpp"
#include "runtime/limits.hpp"
#include "agent_messages/unified_diff.hpp"
#include "json_process/unicode_space.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using json = nlohmann::json;
using ChangeOutcome = Result<std::optional<FileChange>>;

const std::string* text_of(const json& value) { return value.is_string() ? value.get_ptr<const std::string*>() : nullptr; }

const std::string* member_text(const json& value, std::string_view key) { return text_of(json_member(value, key)); }

// True even when the member's value is null, unlike member_text, because here only the presence of
// the key tells the entry's shape.
bool has_member(const json& value, std::string_view key) {
  return value.is_object() && value.find(key) != value.end();
}

// A text of exactly the limit is kept; a larger one is left out whole, since a cut text would pass
// for the complete file.
std::optional<std::string> within_limit(const std::string* text) {
  if (text == nullptr || text->size() > limit_bytes("file_text_bytes")) return std::nullopt;
  return *text;
}

}  // namespace

Result<std::optional<FileChange>> claude_file_change(const json& entry) {
  enum class Shape { Notebook, Write, Edit };
  Shape shape;
  const std::string* type = member_text(entry, "type");
  const bool create = type != nullptr && *type == "create";
  // The order of the tests matters: a notebook_path wins over any type, and a type of "create" or
  // "update" wins over oldString and newString.
  if (has_member(entry, "notebook_path")) {
    shape = Shape::Notebook;
  } else if (create || (type != nullptr && *type == "update")) {
    shape = Shape::Write;
  } else if (has_member(entry, "oldString") || has_member(entry, "newString")) {
    shape = Shape::Edit;
  } else {
    // An entry of no known shape is an ordinary tool result, so it gives none and no error.
    return std::optional<FileChange>();
  }
  const bool notebook = shape == Shape::Notebook;
  const std::string* path = member_text(entry, notebook ? "notebook_path" : "filePath");
  if (path == nullptr || path->empty()) return Error("Claude Code returned a file result without its path.");

  static const std::string kEmpty;
  const std::string* prior = nullptr;
  // A create starts from the empty text even if the entry carries an originalFile.
  if (shape == Shape::Write && create) {
    prior = &kEmpty;
  } else {
    prior = member_text(entry, notebook ? "original_file" : "originalFile");
  }
  // For a write or a notebook the replaced part is the whole prior text. For an edit it is only
  // the fragment in oldString, so prior "a\nb\n" with oldString "b" and newString "c" replaces
  // that fragment alone.
  const std::string* replaced = prior;
  bool replace_all = false;
  if (shape == Shape::Edit) {
    replaced = member_text(entry, "oldString");
    if (replaced == nullptr) return Error("Claude Code returned an edit result without its original text.");
    const json& flag = json_member(entry, "replaceAll");
    replace_all = flag.is_boolean() && flag.get<bool>();
  }
  const std::string* replacement =
      member_text(entry, notebook ? "updated_file" : (shape == Shape::Write ? "content" : "newString"));
  if (replacement == nullptr) return Error("Claude Code returned a file result without its replacement text.");

  // Without the full original text the fragment has no place in the file, so no diff can be built.
  if (shape == Shape::Edit && prior == nullptr) return std::optional<FileChange>();
  FileChange change;
  change.path = *path;
  if (prior != nullptr) change.patch = unified_diff(*prior, *replaced, *replacement, replace_all);
  // The patch is missing when there was no prior text or when unified_diff gave none. A write or
  // notebook can still show its replacement as after_text, because that is the whole file; an
  // edit's replacement is only a fragment and must not be stored as one.
  if (!change.patch) {
    if (shape == Shape::Edit || replacement->size() > limit_bytes("file_text_bytes")) {
      return std::optional<FileChange>();
    }
    change.after_text = *replacement;
  }
  // Set apart from the patch, so a change may carry a patch and still have no before_text.
  change.before_text = within_limit(prior);
  if (shape == Shape::Write && create) {
    change.created = true;
  } else if (!notebook) {
    // An update or edit that fills an empty file counts as creating it; a notebook change leaves
    // the flag untouched.
    change.created = prior != nullptr && prior->empty() && !replacement->empty();
  }
  return std::optional<FileChange>(std::move(change));
}

Result<std::optional<FileChange>> codex_file_change(const json& entry) {
  const std::string* diff = member_text(entry, "diff");
  if (diff == nullptr) return Error("A file change has no diff.");
  const std::string* path = member_text(entry, "path");
  if (path == nullptr || path->empty()) return Error("A file change has no path.");
  const json& kind = json_member(entry, "kind");
  const std::string* type = member_text(kind, "type");
  const std::string* move_path = member_text(kind, "move_path");

  FileChange change;
  change.path = *path;
  if (move_path != nullptr) change.new_path = *move_path;
  if (type != nullptr && *type == "add") {
    // For an added file `diff` holds the file's plain contents, not a patch, so it is diffed
    // against the empty text. An empty file gets an empty patch rather than none.
    change.patch = diff->empty() ? std::string() : diff_texts("", *diff);
    change.before_text = std::string();
    change.created = true;
  } else if (type != nullptr && *type == "delete") {
    change.patch = diff->empty() ? std::string() : diff_texts(*diff, "");
    // For a deleted file `diff` is the old contents, so it serves as the before-text as well.
    change.before_text = within_limit(diff);
    change.deleted = true;
  } else {
    // A rename without edits puts a sentence in place of the diff: with move_path "b.txt" the text
    // "Moved to: b.txt" gives an empty patch, and new_path alone tells of the move. Other text is
    // taken as the patch unchanged.
    const bool pure_move = type != nullptr && *type == "update" && move_path != nullptr &&
                           trim_unicode_space(*diff) == "Moved to: " + *move_path;
    change.patch = pure_move ? std::string() : *diff;
  }
  return std::optional<FileChange>(std::move(change));
}

Result<std::optional<FileChange>> copilot_file_change(const json& entry) {
  // An entry with a path of its own takes this short form: path and flags, with no texts or patch.
  if (const std::string* path = member_text(entry, "path")) {
    FileChange change;
    change.path = *path;
    change.created = has_text(entry, "kind", "create");
    change.deleted = has_text(entry, "kind", "delete");
    return std::optional<FileChange>(std::move(change));
  }
  const json& before = json_member(entry, "before");
  const json& after = json_member(entry, "after");
  const std::string* before_path = member_text(before, "path");
  const std::string* after_path = member_text(after, "path");
  const std::string* path = before_path != nullptr ? before_path : after_path;
  if (path == nullptr) return Error("Copilot returned a file change without its path.");

  static const std::string kEmpty;
  FileChange change;
  change.path = *path;
  const std::string* before_text = nullptr;
  // A null side means the file did not exist there and counts as empty text. A side that is
  // present but has no string content stays unknown, which leaves out its text and the patch.
  if (before.is_null()) {
    before_text = &kEmpty;
    change.created = true;
  } else {
    before_text = member_text(before, "content");
  }
  const std::string* after_text = nullptr;
  if (after.is_null()) {
    after_text = &kEmpty;
    change.deleted = true;
  } else {
    after_text = member_text(after, "content");
  }
  change.before_text = within_limit(before_text);
  change.after_text = within_limit(after_text);
  // Both texts must have passed the limit, otherwise one side of the diff would be missing.
  if (change.before_text && change.after_text) change.patch = diff_texts(*change.before_text, *change.after_text);
  if (after_path != nullptr && *after_path != *path) change.new_path = *after_path;
  return std::optional<FileChange>(std::move(change));
}

Result<std::optional<FileChange>> acp_file_change(const json& entry) {
  if (!has_text(entry, "type", "diff")) return std::optional<FileChange>();
  const std::string* path = member_text(entry, "path");
  if (path == nullptr || path->empty()) return Error("ACP returned a file change without its path.");
  const std::string* new_text = member_text(entry, "newText");
  if (new_text == nullptr) return Error("ACP returned a file change without its new text.");
  const json& old_value = json_member(entry, "oldText");
  if (!old_value.is_null() && !old_value.is_string()) return Error("ACP returned invalid original file text.");
  static const std::string kEmpty;
  const std::string* old_text = old_value.is_null() ? &kEmpty : text_of(old_value);

  FileChange change;
  change.path = *path;
  change.patch = diff_texts_within_limit(*old_text, *new_text);
  change.before_text = within_limit(old_text);
  // Depends on null, not on emptiness: an oldText of "" means that an empty file was already
  // there.
  change.created = old_value.is_null();
  return std::optional<FileChange>(std::move(change));
}

Result<std::optional<FileChange>> normalize_file_changes(Agent agent, const nlohmann::json& entry) {
  return message_dialect(agent).file_change(entry);
}

}  // namespace tidewharf
