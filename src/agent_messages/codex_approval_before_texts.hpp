#pragma once
// Before a Codex file-change approval is shown, each changed file's current
// text becomes the change's `before_text`, so the card shows what is about to
// change.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tidewharf {

// What has to be read: a copy of the changes of the thread's first tool
// message with id `item_id`, and the thread's `cwd`.
struct CodexApprovalChanges {
  std::string cwd;
  nlohmann::json changes;
};

// None when the thread has no such tool message or no text `cwd`. Taken
// before any wait, since the document may change while files are read.
std::optional<CodexApprovalChanges> find_codex_approval_changes(const nlohmann::json& thread,
                                                                const nlohmann::json& item_id);

// The changes with the before-text of every change that had none and whose
// file could be read, while the texts read fit in `room` bytes: the
// approval's `changes_override`. A change past the room keeps none. Blocking.
nlohmann::json read_codex_before_texts_now(CodexApprovalChanges found, std::size_t room);

// The same on the blocking pool; none when the job failed in a way of its
// own, and then the approval shows the item's changes as they are.
Task<std::optional<nlohmann::json>> read_codex_before_texts(CodexApprovalChanges found, std::size_t room);

}  // namespace tidewharf
