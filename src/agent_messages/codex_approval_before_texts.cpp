/*
 * Fills in the current text of files that a pending change is about to touch.
 * find_codex_approval_changes copies what is needed out of the thread, and read_codex_before_texts
 * hands that copy to the blocking pool, where read_codex_before_texts_now reads the files. The
 * work runs on the copy alone, so the thread's document is not touched from the pool.
 */
#include "agent_messages/codex_approval_before_texts.hpp"

#include <filesystem>

#include "agent_messages/file_text_room.hpp"
#include "agent_messages/read_text_file.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {

std::optional<CodexApprovalChanges> find_codex_approval_changes(const nlohmann::json& thread,
                                                                const nlohmann::json& item_id) {
  const nlohmann::json& cwd = json_member(thread, "cwd");
  const nlohmann::json& messages = json_member(thread, "messages");
  if (!cwd.is_string() || !messages.is_array()) return std::nullopt;
  for (const nlohmann::json& message : messages) {
    if (json_member(message, "id") == item_id && has_text(message, "type", "tool")) {
      // `changes` is copied whatever its type; the reader returns a value that is not an array
      // untouched.
      return CodexApprovalChanges{cwd.get<std::string>(), json_member(message, "changes")};
    }
  }
  return std::nullopt;
}

nlohmann::json read_codex_before_texts_now(CodexApprovalChanges found, std::size_t room) {
  nlohmann::json changes = std::move(found.changes);
  if (!changes.is_array()) return changes;
  // One budget covers all changes in order. With room for 100 bytes and files of 60, 50 and 30,
  // the first and third are read: the second exceeds the 40 left, and skipping it costs nothing.
  FileTextBudget budget(room);
  for (nlohmann::json& change : changes) {
    const nlohmann::json& path = json_member(change, "path");
    // A before-text that is already there is kept, even an empty one. Below, an absolute `path`
    // replaces `cwd` in the join, and a relative one is resolved against it.
    if (!json_member(change, "before_text").is_null() || !path.is_string()) continue;
    // A file larger than what is left is not read at all.
    auto text = read_text_file(std::filesystem::path(found.cwd) / path.get<std::string>(), budget.left());
    if (text && budget.take(text->size())) change["before_text"] = std::move(*text);
  }
  return changes;
}

Task<std::optional<nlohmann::json>> read_codex_before_texts(CodexApprovalChanges found, std::size_t room) {
  // With no room, the changes stay as they are: nothing is read.
  if (room == 0) co_return std::move(found.changes);
  // The job owns the changes by move, and `mutable` is what allows it to move them on again.
  auto read = [found = std::move(found), room]() mutable { return read_codex_before_texts_now(std::move(found), room); };
  auto changes = co_await run_blocking(std::move(read));
  if (!changes) co_return std::nullopt;
  co_return std::move(*changes);
}

}  // namespace tidewharf
