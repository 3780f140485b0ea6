/*
 * Adds the user's messages to the session's queue and withdraws those not yet sent.
 * check_queue_room only measures, so it has to be asked before queue_message, which appends
 * without looking at the limits. queue_message publishes the entry, then dispatches from the
 * document; failures in the queue steps are reported on the session.
 */
#include "session_life/queue_message.hpp"

#include "json_patch/patch_operation.hpp"
#include "runtime/byte_bound.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/random_uuid.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/queue_weight.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

void report_invalid_entry(Session& session, const Error& failure) {
  report_agent_failure(session, Error(failure.display(), ErrorKind::InvalidData));
}

}  // namespace

// The session's own bound is tested first, so a message that passes both bounds is refused with
// the sentence about this session.
Result<void> check_queue_room(const Session& session, const std::optional<std::string>& text,
                              const std::vector<Image>& images) {
  const std::size_t adding = queue_entry_bytes(text, images);
  if (passes_bound(queued_bytes(session), adding, limit_bytes("queue_bytes"))) {
    return Error("The message does not fit in the session's queue, which holds at most " +
                 size_text(limit_bytes("queue_bytes")) + " of messages.");
  }
  if (passes_bound(all_queues_bytes(), adding, limit_bytes("all_queue_bytes"))) {
    return Error("The message does not fit in the queues of all sessions, which hold at most " +
                 size_text(limit_bytes("all_queue_bytes")) + " of messages together.");
  }
  return {};
}

void queue_message(Session& session, std::optional<std::string> text, std::vector<Image> images) {
  std::vector<PatchOperation> operations;
  // The path ending in `-` is JSON Patch for appending, so the new entry goes behind those already
  // waiting.
  operations.push_back(add_op("/queue/-", message_to_value(make_queue_entry(random_uuid(), std::move(text),
                                                                            std::move(images)))));
  // A new message re-opens the way for the queue only while the agent can
  // take it; a starting or ended agent keeps its error in view.
  const bool agent_takes_messages = std::holds_alternative<agent_state::Idle>(session.agent_state) ||
                                    std::holds_alternative<agent_state::Running>(session.agent_state);
  if (agent_takes_messages) {
    // dispatch_queued_message stops at an error on the main thread, so without this the new entry
    // would stay in the queue.
    operations.push_back(replace_op(thread_pointer(session.conversation_id) + "/error", json(nullptr)));
  }
  if (auto published = publish_patch(session, std::move(operations)); !published) {
    return report_invalid_entry(session, published.error());
  }
  // Comes after the publish because the dispatch reads the queue from the document. The flags are
  // refreshed last, to take in what the dispatch changed.
  dispatch_queued_message(session);
  if (auto refreshed = refresh_status_flags(session); !refreshed) report_invalid_entry(session, refreshed.error());
}

void unqueue_message(Session& session, std::string_view queue_id) {
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return;
  for (const json& entry : queue) {
    const json& id = json_member(entry, "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != queue_id) continue;
    // An entry already handed to the agent is not withdrawn; the search just goes on.
    if (json_member(entry, "sent") != json(false)) continue;
    auto removed = remove_queue_entry(session, queue_id);
    if (removed) removed = refresh_status_flags(session);
    if (!removed) report_invalid_entry(session, removed.error());
    // The loop must end here: the removal changes the array it is walking.
    return;
  }
}

}  // namespace tidewharf
