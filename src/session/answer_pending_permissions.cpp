/*
 * Gives up permission requests in two passes. The first visits the session's protocol state and
 * removes the requests that match the thread and turn, answering them or dropping them as that
 * protocol needs. The second scans the document's messages, gathers the operations that cancel the
 * affected tool messages and publishes them together. The passes are linked by the set of Codex
 * message keys answered in the first, so the request map must be handled before the scan.
 */
#include "session/answer_pending_permissions.hpp"

#include <set>
#include <vector>

#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"
#include "session/set_tool_status.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// A failed patch here is reported, and reporting gives up every open request
// again; a second failure inside that report is only logged, so the two
// cannot chase each other.
bool reporting_failure = false;

// Without a turn everything matches; with one, a message that has no recorded turn does not match
// and is left alone.
bool turn_matches(const Session& session, const MessageKey& key, const std::optional<std::string>& turn_id) {
  if (!turn_id) return true;
  auto found = session.message_turns.find(key);
  return found != session.message_turns.end() && found->second == *turn_id;
}

// For the protocols whose requests are given up all or none. With conversation id "c1", thread
// "c1" or no thread passes, while thread "c2", or any turn id at all, leaves every request open.
bool covers_every_request_of_main_thread(const Session& session, const std::optional<std::string>& thread_id,
                                         const std::optional<std::string>& turn_id) {
  return !turn_id && (!thread_id || *thread_id == session.conversation_id);
}

}  // namespace

json codex_allowed_answer(const PendingPermission& request) {
  if (request.permissions) return json{{"permissions", *request.permissions}, {"scope", "turn"}};
  return json{{"decision", "accept"}};
}

json codex_rejected_answer(const PendingPermission& request) {
  // An empty permissions object grants nothing of what was asked.
  if (request.permissions) return json{{"permissions", json::object()}, {"scope", "turn"}};
  return json{{"decision", request.reject_decision}};
}

void answer_pending_permissions(Session& session, const std::optional<std::string>& thread_id,
                                const std::optional<std::string>& turn_id) {
  std::set<MessageKey> answered_codex;
  std::visit(
      [&](auto& state) {
        using State = std::decay_t<decltype(state)>;
        auto& requests = state.permission_requests;
        if constexpr (std::is_same_v<State, protocol::ClaudeCode>) {
          if (!covers_every_request_of_main_thread(session, thread_id, turn_id)) return;
          // Taken out before the senders run, so the session already lists none of these requests;
          // the clear is needed because a moved-from container has unspecified contents.
          auto taken = std::move(requests);
          requests.clear();
          for (auto& [id, sender] : taken) sender.send(false);
        } else if constexpr (std::is_same_v<State, protocol::Acp>) {
          if (!covers_every_request_of_main_thread(session, thread_id, turn_id)) return;
          requests.clear();
        } else if constexpr (std::is_same_v<State, protocol::Copilot>) {
          std::erase_if(requests, [&](const auto& entry) {
            return (!thread_id || entry.first.first == *thread_id) && turn_matches(session, entry.first, turn_id);
          });
        } else {
          for (auto entry = requests.begin(); entry != requests.end();) {
            bool matches = (!thread_id || entry->first.first == *thread_id) &&
                           (!turn_id || entry->second.turn_id == *turn_id);
            if (!matches) {
              ++entry;
              continue;
            }
            // The iterator steps on before its node is unlinked, so it stays valid, and the node
            // keeps key and request alive for the two lines below.
            auto node = requests.extract(entry++);
            node.mapped().answer.send(codex_rejected_answer(node.mapped()));
            answered_codex.insert(node.key());
          }
        }
      },
      session.protocol);

  std::vector<PatchOperation> operations;
  const json& threads = json_member(session.document, "threads");
  if (threads.is_object()) {
    for (auto thread = threads.begin(); thread != threads.end(); ++thread) {
      const json& messages = json_member(thread.value(), "messages");
      if (!messages.is_array()) continue;
      const bool thread_matches = !thread_id || thread.key() == *thread_id;
      for (std::size_t index = 0; index < messages.size(); ++index) {
        const json& message = messages[index];
        auto id = read_message_id(message);
        if (!id) continue;
        MessageKey key{thread.key(), *id};
        bool waiting = thread_matches && is_true(message, "needs_approval") && turn_matches(session, key, turn_id);
        // A message whose Codex request was just answered is cancelled even when it lacks
        // needs_approval or a matching entry in message_turns; this ground skips one already
        // marked rejected.
        bool refused = answered_codex.contains(key) && !is_true(message, "rejected");
        if (!waiting && !refused) continue;
        // The operations address the message by its index, which holds because the document is
        // changed only after the whole scan.
        auto cancelled = set_tool_status(thread.key(), index, ToolStatus::Cancelled);
        operations.insert(operations.end(), std::make_move_iterator(cancelled.begin()),
                          std::make_move_iterator(cancelled.end()));
      }
    }
  }
  if (operations.empty()) return;
  auto published = publish_patch(session, std::move(operations));
  if (published) return;
  if (reporting_failure) {
    log::error(log::Target::Session, "Could not cancel the open permission requests.",
               {{"error", published.error().display()}});
    return;
  }
  reporting_failure = true;
  report_agent_failure(session, published.error().with_kind(ErrorKind::InvalidData));
  reporting_failure = false;
}

}  // namespace tidewharf
