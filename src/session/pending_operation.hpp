#pragma once
// PendingOperation: an outstanding request to the agent whose reply changes
// the document, kept in the session under its operation id until the reply
// has been applied or the agent process has ended. The alternative's index is
// the kind's number.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/page_cursors.hpp"

namespace tidewharf {

namespace pending {

// The three paged kinds hold the cursor their page is asked with and every
// cursor their run has asked with (see next_page).
struct ListModels {
  std::optional<std::string> cursor;
  std::optional<std::string> queue_entry_id;  // the /model command waiting for this list
  PageCursors cursors = {};
};
struct HistoryPage {
  std::string thread_id;
  std::vector<nlohmann::json> items;  // gathered from the earlier pages
  std::optional<std::string> cursor;
  PageCursors cursors = {};
};
struct ChildThreadPage {
  std::optional<std::string> cursor;
  PageCursors cursors = {};
};
struct ReadThread {
  std::string thread_id;
};
struct ResumeThread {
  std::string thread_id;
};
struct ChildTurnStatus {
  std::string thread_id;
};
struct SavedTurnStatus {
  std::string turn_id;  // the turn of the main thread's newest message
};
struct ReadImage {
  std::string thread_id;
  std::string message_id;
  std::size_t image_index = 0;
};
struct Prompt {
  std::vector<std::string> queue_entry_ids;
  // Codex: the turn that is to take the entries (the steered turn, else the
  // one its reply names). The prompt ends with that turn's end, echoed or not.
  std::optional<std::string> turn_id = std::nullopt;
};
struct SetModel {
  std::string queue_entry_id;
};
struct SetEffort {
  std::string queue_entry_id;
};
struct SetFast {
  std::string queue_entry_id;
};
struct SetApprovalMode {
  std::string queue_entry_id;
};
struct UpdateTurnSettings {
  std::string queue_entry_id;
  std::string turn_id;
  nlohmann::json settings;  // applied to the thread once the agent confirms
};
struct Compact {
  std::string queue_entry_id;
};
struct Rename {
  std::string queue_entry_id;
};
struct Interrupt {
  std::string thread_id;
  std::string turn_id;  // empty when the dialect has no turn id
};

}  // namespace pending

using PendingOperation =
    std::variant<pending::ListModels, pending::HistoryPage, pending::ChildThreadPage, pending::ReadThread,
                 pending::ResumeThread, pending::ChildTurnStatus, pending::SavedTurnStatus, pending::ReadImage,
                 pending::Prompt, pending::SetModel, pending::SetEffort, pending::SetFast,
                 pending::SetApprovalMode, pending::UpdateTurnSettings, pending::Compact, pending::Rename,
                 pending::Interrupt>;

static_assert(std::variant_size_v<PendingOperation> == 17);

// Whether the operation leaves thread `thread_id` alone. Given the main
// thread's id it tells child-thread work from work on the main thread: the
// child-thread reads always count, history pages, image reads and
// interrupts count when they carry another thread, nothing else does.
bool operation_leaves_thread_alone(const PendingOperation& operation, std::string_view thread_id) noexcept;

// The queued entry that asked for the operation: the command of a settings
// change, a compaction or a rename, or the /model command waiting for a
// model list. None for the other kinds (a prompt may carry several entries).
std::optional<std::string> queue_entry_of(const PendingOperation& operation);

// Whether the operation changes a setting of the conversation: its model,
// effort, Fast, approval mode, or the settings of a turn.
bool is_settings_change(const PendingOperation& operation) noexcept;

// Whether the request sets the agent working (a prompt, a compaction) rather
// than asking it something or changing a setting.
bool starts_work(const PendingOperation& operation) noexcept;

// Whether the request only reads from the agent (a model list, a page of
// history or of child threads, a thread, a turn's status, an image): the
// agent is the same whether it answered or not, so an answer that never came
// fails the read as the agent's refusal of it would, and no more.
bool only_reads(const PendingOperation& operation) noexcept;

// Operation id -> operation. The id is not the request id on the wire.
using PendingOperations = std::map<std::uint64_t, PendingOperation>;

// Takes the operation out of `operations` for its reply to be applied; none
// when it has gone already (the agent ended meanwhile).
std::optional<PendingOperation> take_pending_operation(PendingOperations& operations, std::uint64_t operation_id);

}  // namespace tidewharf
