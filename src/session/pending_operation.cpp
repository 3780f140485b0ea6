#include "session/pending_operation.hpp"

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
          return op.thread_id != thread_id;
        } else {
          return false;
        }
      },
      operation);
}

}  // namespace tidewharf
