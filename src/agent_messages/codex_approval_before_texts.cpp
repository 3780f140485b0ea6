#include "agent_messages/codex_approval_before_texts.hpp"

#include <filesystem>

#include "agent_messages/read_text_file.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

std::optional<CodexApprovalChanges> find_codex_approval_changes(const nlohmann::json& thread,
                                                                const nlohmann::json& item_id) {
  const nlohmann::json& cwd = json_member(thread, "cwd");
  const nlohmann::json& messages = json_member(thread, "messages");
  if (!cwd.is_string() || !messages.is_array()) return std::nullopt;
  for (const nlohmann::json& message : messages) {
    if (json_member(message, "id") == item_id && has_text(message, "type", "tool")) {
      return CodexApprovalChanges{cwd.get<std::string>(), json_member(message, "changes")};
    }
  }
  return std::nullopt;
}

Task<nlohmann::json> read_codex_before_texts(CodexApprovalChanges found) {
  nlohmann::json changes = std::move(found.changes);
  if (!changes.is_array()) co_return changes;
  for (nlohmann::json& change : changes) {
    const nlohmann::json& path = json_member(change, "path");
    if (!json_member(change, "before_text").is_null() || !path.is_string()) continue;
    auto text = co_await read_text_file(std::filesystem::path(found.cwd) / path.get<std::string>());
    if (text) change["before_text"] = std::move(*text);
  }
  co_return changes;
}

}  // namespace tidewharf
