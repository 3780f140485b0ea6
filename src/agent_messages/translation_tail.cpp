/*
 * Moves the messages a translation has collected in its context into the session document, one at
 * a time, and then brings the session's state up to date. Each message is placed, published and
 * settled against the queue before the next one is looked at. What differs between agents comes in
 * through function pointers of the session's dialect, which are tested for null before use. The
 * refused setting, the thread error and the status flags follow, and the queue goes on last. A
 * failed step returns its error at once and skips the rest.
 */
#include "agent_messages/translation_tail.hpp"

#include <string>
#include <utility>

#include "agent_messages/interrupt_codex_turn.hpp"
#include "agent_messages/message_dialect.hpp"
#include "agent_messages/message_images.hpp"
#include "agent_messages/message_readers.hpp"
#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/invariant.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// A string of white space alone counts as no text, so a title of two spaces is treated like a
// missing one.
bool has_real_text(const json& value) {
  return value.is_string() && !trim_unicode_space(value.get_ref<const std::string&>()).empty();
}

bool pending_item_is(const TranslationContext& context, std::string_view type) {
  return context.pending_item && has_text(context.pending_item->item, "type", type);
}

std::optional<std::string> user_message_client_id(const TranslationContext& context) {
  if (!pending_item_is(context, "userMessage")) return std::nullopt;
  return as_text(json_member(context.pending_item->item, "clientId"));
}

// The first thread message with the message's id (or, for a Codex user
// message, with its client id).
std::optional<std::size_t> matching_index(const TranslationContext& context, const json& messages,
                                          const json& message) {
  auto client_id = user_message_client_id(context);
  const json& id = json_member(message, "id");
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const json& held = json_member(messages[index], "id");
    // With a pending user message whose client id is "a", a message with id "b" matches a held
    // message "a" as well as a held "b", whichever comes first in the thread.
    if (held == id || (client_id && held == *client_id)) return index;
  }
  return std::nullopt;
}

// Places the message in the pending patch, trimming the thread to its limit.
void place_message(TranslationContext& context, const std::string& thread, json message) {
  Session& session = context.session;
  // This is the array without the pending patch: operations are only collected here, and the
  // caller publishes them.
  const json* messages = thread_messages(session, context.thread_id);
  expect(messages != nullptr, "A translated message's thread holds its messages in an array.");
  // A replacement does not lengthen the thread, so it returns before the trimming below.
  if (auto index = matching_index(context, *messages, message)) {
    context.pending_patch.push_back(replace_op(thread + "/messages/" + std::to_string(*index), std::move(message)));
    return;
  }
  const std::size_t count = messages->size();
  // The 1 stands for the message about to be appended, which count does not include yet.
  const std::size_t removed = messages_past_limit(count, 1);
  for (std::size_t index = 0; index < removed; ++index) {
    // The turns are keyed by thread and message id, so they must be erased while the trimmed
    // messages can still be read. Otherwise they would stay behind for messages the thread no
    // longer holds.
    if (auto id = read_message_id((*messages)[index])) session.message_turns.erase({context.thread_id, *id});
  }
  context.pending_patch.push_back(add_op(thread + "/messages/-", std::move(message)));
  auto trims = remove_leading_messages(thread, removed);
  context.pending_patch.insert(context.pending_patch.end(), std::make_move_iterator(trims.begin()),
                               std::make_move_iterator(trims.end()));
}

// The echo has arrived: the prompt that sent it is answered, and every entry
// that prompt carried leaves the queue with it.
Result<void> settle_echo(Session& session, const std::string& entry_id) {
  for (auto it = session.pending_operations.begin(); it != session.pending_operations.end(); ++it) {
    const auto* prompt = std::get_if<pending::Prompt>(&it->second);
    // A prompt is recognised by its first entry alone. If it carried a, b and c, the echo of a
    // removes all three, while an echo of b matches no prompt here and removes just b through the
    // last line.
    if (prompt == nullptr || prompt->queue_entry_ids.empty() || prompt->queue_entry_ids.front() != entry_id) continue;
    // The ids are moved out first because the erase destroys the prompt that holds them. The
    // function returns after the removals, so the erased iterator is not advanced.
    auto entries = std::move(prompt->queue_entry_ids);
    session.pending_operations.erase(it);
    for (const std::string& entry : entries) {
      if (auto removed = remove_queue_entry(session, entry); !removed) return removed;
    }
    return {};
  }
  return remove_queue_entry(session, entry_id);
}

// Codex: the turn that echoed a queued message is the running one.
Result<void> keep_codex_turn(TranslationContext& context) {
  Session& session = context.session;
  const auto& item_turn = context.pending_item->turn_id;
  if (auto* running = std::get_if<agent_state::Running>(&session.agent_state)) {
    // A turn id that is already known stands; the item's turn only fills a gap.
    if (!running->turn_id) running->turn_id = item_turn;
    dispatch_queued_message(session);
  }
  // The state is looked up anew instead of in an else branch, so a change made during the dispatch
  // above would be seen here.
  if (auto* stopping = std::get_if<agent_state::Stopping>(&session.agent_state)) {
    if (!stopping->turn_id) stopping->turn_id = item_turn;
    // An interrupt has to name its turn, so a stop that began before the id was known can be
    // passed on now. If the item has no turn id either, the session stays Stopping.
    if (stopping->turn_id) return interrupt_codex_turn(session, *stopping->turn_id);
  }
  return {};
}

// Empty for a state without a turn and also for a Running or Stopping one whose turn id is not
// known yet, so callers must test the state as well.
std::optional<std::string> state_turn(const AgentState& state) {
  if (const auto* running = std::get_if<agent_state::Running>(&state)) return running->turn_id;
  if (const auto* stopping = std::get_if<agent_state::Stopping>(&state)) return stopping->turn_id;
  return std::nullopt;
}

}  // namespace

Result<void> finish_translation(TranslationContext& context) {
  Session& session = context.session;
  const std::string thread = thread_pointer(context.thread_id);
  const MessageDialect& dialect = message_dialect(session.agent);
  auto upserts = std::exchange(context.upserts, {});
  for (json& message : upserts) {
    std::optional<std::string> entry;
    // Asked before the message is moved away, and before publishing, so that a title operation
    // added by the Claude Code function goes out in the same patch as the message.
    if (dialect.echoed_queue_entry != nullptr) entry = dialect.echoed_queue_entry(context, message);
    place_message(context, thread, std::move(message));
    // The exchange leaves an empty patch behind, so the next message does not publish these
    // operations again.
    if (auto published = publish_patch(session, std::exchange(context.pending_patch, {})); !published) {
      return published;
    }
    // The entry leaves the queue after its message has been published, so the text is not missing
    // from both in between.
    if (entry) {
      if (auto settled = settle_echo(session, *entry); !settled) return settled;
      if (dialect.echo_lets_queue_go_on) dispatch_queued_message(session);
    }
    if (auto refreshed = refresh_status_flags(session); !refreshed) return refreshed;
    if (pending_item_is(context, "userMessage")) {
      if (auto loaded = load_message_images(session, context.thread_id, context.pending_item->item); !loaded) {
        return loaded;
      }
    }
  }

  if (dialect.after_placing != nullptr) {
    if (auto finished = dialect.after_placing(context); !finished) return finished;
  }
  if (context.load_thread_images) {
    if (auto loaded = load_message_images(session, context.thread_id, nullptr); !loaded) return loaded;
  }

  bool resume = false;
  if (context.refused_settings_entry || context.thread_error) {
    const AgentState& state = session.agent_state;
    // Noted before the state may change below: a session that was Stopping and becomes Idle here
    // does not resume the queue.
    resume = std::holds_alternative<agent_state::Idle>(state) || std::holds_alternative<agent_state::Running>(state);
    const bool stopping = std::holds_alternative<agent_state::Stopping>(state);
    const bool working = stopping || std::holds_alternative<agent_state::Running>(state);
    // Without a known turn id, a thread error makes a Running or Stopping session idle, while a
    // refused setting alone does so just for a Stopping one. With a turn id the state is left as
    // it is.
    if (((!context.thread_error && stopping) || (context.thread_error && working)) && !state_turn(state)) {
      session.agent_state = agent_state::Idle{};
    }
    if (context.refused_settings_entry) {
      if (auto removed = remove_queue_entry(session, *context.refused_settings_entry); !removed) return removed;
    }
    if (context.thread_error) {
      if (auto shown = publish_patch(session, {replace_op(thread + "/error", *context.thread_error)}); !shown) {
        return shown;
      }
    }
  }
  if (auto refreshed = refresh_status_flags(session); !refreshed) return refreshed;
  // Comes last so that a refused entry has left the queue before the next one is picked.
  if (resume) dispatch_queued_message(session);
  return {};
}


// The Claude Code echo of the first sent entry also names an untitled
// conversation.
std::optional<std::string> claude_echoed_queue_entry(TranslationContext& context, const json& message) {
  Session& session = context.session;
  if (!has_text(message, "role", "user")) return std::nullopt;
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return std::nullopt;
  for (const json& entry : queue) {
    // An entry not yet marked as sent cannot have been echoed, so it is passed over even when its
    // id matches.
    if (!is_true(entry, "sent") || json_member(entry, "id") != json_member(message, "id")) continue;
    if (!has_real_text(json_member(session.document, "title")) && has_real_text(json_member(message, "text"))) {
      context.pending_patch.push_back(replace_op("/title", title_value(json_member(message, "text"))));
    }
    return as_text(json_member(message, "id"));
  }
  return std::nullopt;
}

std::optional<std::string> codex_echoed_queue_entry(TranslationContext& context, const json&) {
  Session& session = context.session;
  if (!context.is_main_thread) return std::nullopt;
  if (auto client_id = user_message_client_id(context)) return client_id;
  if (pending_item_is(context, "contextCompaction")) {
    // The compaction item is not matched by an id; the first pending Compact operation found is
    // taken as the one it answers.
    for (const auto& [operation_id, operation] : session.pending_operations) {
      if (const auto* compact = std::get_if<pending::Compact>(&operation)) return compact->queue_entry_id;
    }
  }
  return std::nullopt;
}

// Codex: images of a completed item and of a completed turn, and the turn
// that echoed a queued message is the running one.
Result<void> finish_codex_translation(TranslationContext& context) {
  Session& session = context.session;
  // User messages are left out because the loop in finish_translation loads their images itself.
  if (context.pending_item && has_text(context.message, "method", "item/completed") &&
      !pending_item_is(context, "userMessage")) {
    if (auto loaded = load_message_images(session, context.thread_id, context.pending_item->item); !loaded) {
      return loaded;
    }
  }
  if (has_text(context.message, "method", "turn/completed")) {
    if (auto loaded = load_message_images(session, context.thread_id, nullptr); !loaded) return loaded;
  }
  // A user message without a client id does not come from the queue, so it leaves the running turn
  // alone. The echoed entry has been settled by now, before keep_codex_turn dispatches again.
  if (context.pending_item && context.is_main_thread && user_message_client_id(context)) {
    if (auto kept = keep_codex_turn(context); !kept) return kept;
  }
  return {};
}

}  // namespace tidewharf
