/*
 * Classifies outstanding requests by the alternative their variant holds, and takes them out of
 * the pending map by id. The classifying functions are independent of each other, so one operation
 * can satisfy several: a ReadThread both leaves the thread alone and only reads. An alternative
 * that a yes-or-no test does not name gets false without a compile error, so those tests need
 * another look whenever a kind is added.
 */
#include "session/pending_operation.hpp"

#include <utility>

namespace tidewharf {

bool operation_leaves_thread_alone(const PendingOperation& operation, std::string_view thread_id) noexcept {
  return std::visit(
      [thread_id](const auto& op) -> bool {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, pending::ChildThreadPage> || std::is_same_v<Op, pending::ReadThread> ||
                      std::is_same_v<Op, pending::ResumeThread> ||
                      std::is_same_v<Op, pending::ChildTurnStatus>) {
          return true;
        } else if constexpr (std::is_same_v<Op, pending::HistoryPage> || std::is_same_v<Op, pending::ReadImage> ||
                             std::is_same_v<Op, pending::Interrupt>) {
          // With "t1" as the thread, a history page for "t2" gives true and one for "t1" false;
          // the kinds above give true whatever id they carry.
          return op.thread_id != thread_id;
        } else {
          return false;
        }
      },
      operation);
}

std::optional<std::string> queue_entry_of(const PendingOperation& operation) {
  return std::visit(
      [](const auto& op) -> std::optional<std::string> {
        // Chosen by field name: a kind with a queue_entry_id member takes part, while Prompt,
        // whose member is queue_entry_ids, falls to the other branch.
        if constexpr (requires { op.queue_entry_id; }) {
          return op.queue_entry_id;
        } else {
          return std::nullopt;
        }
      },
      operation);
}

std::optional<PendingOperation> take_pending_operation(PendingOperations& operations, std::uint64_t operation_id) {
  auto found = operations.find(operation_id);
  if (found == operations.end()) return std::nullopt;
  // Moved out before the erase destroys the map's entry; a second call with the same id then finds
  // nothing, so each stored operation is handed out once.
  PendingOperation operation = std::move(found->second);
  operations.erase(found);
  return operation;
}

bool is_settings_change(const PendingOperation& operation) noexcept {
  return std::holds_alternative<pending::SetModel>(operation) || std::holds_alternative<pending::SetEffort>(operation) ||
         std::holds_alternative<pending::SetFast>(operation) ||
         std::holds_alternative<pending::SetApprovalMode>(operation) ||
         std::holds_alternative<pending::UpdateTurnSettings>(operation);
}

bool starts_work(const PendingOperation& operation) noexcept {
  return std::holds_alternative<pending::Prompt>(operation) || std::holds_alternative<pending::Compact>(operation);
}

bool only_reads(const PendingOperation& operation) noexcept {
  return std::visit(
      [](const auto& op) -> bool {
        using Op = std::decay_t<decltype(op)>;
        return std::is_same_v<Op, pending::ListModels> || std::is_same_v<Op, pending::HistoryPage> ||
               std::is_same_v<Op, pending::ChildThreadPage> || std::is_same_v<Op, pending::ReadThread> ||
               std::is_same_v<Op, pending::ResumeThread> || std::is_same_v<Op, pending::ChildTurnStatus> ||
               std::is_same_v<Op, pending::SavedTurnStatus> || std::is_same_v<Op, pending::ReadImage>;
      },
      operation);
}

}  // namespace tidewharf
