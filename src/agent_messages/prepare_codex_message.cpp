/*
 * Reads from disk the before-texts that two kinds of Codex message need: a turn diff notification
 * and a file change approval request. Other messages, and those lacking what the reading needs,
 * get an empty preparation. In both cases the room is reserved before the first wait, and its size
 * bounds how much the reading may take. The reservation travels in the result with the texts.
 */
#include "agent_messages/prepare_codex_message.hpp"

#include <string>
#include <utility>

#include "agent_messages/codex_approval_before_texts.hpp"
#include "agent_messages/codex_turn_diff.hpp"
#include "agent_messages/git_index_line.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

// The room of a message whose texts go to the turn `turn_id` of the thread.
FileTextReservation turn_room(const std::shared_ptr<Session>& session, const json& thread, const std::string& thread_id,
                              const std::string& turn_id) {
  // Counts the texts already held by messages that message_turns assigns to this turn. A message
  // without a string id or without a recorded turn adds nothing.
  const std::size_t held = held_file_text_bytes(json_member(thread, "messages"), [&](std::size_t, const json& message) {
    const json& id = json_member(message, "id");
    if (!id.is_string()) return false;
    auto turn = session->message_turns.find({thread_id, id.get<std::string>()});
    return turn != session->message_turns.end() && turn->second == turn_id;
  });
  return FileTextReservation(session, held);
}

}  // namespace

Task<CodexPreparation> prepare_codex_message(std::shared_ptr<Session> session, const json& message,
                                             std::string thread_id) {
  CodexPreparation prepared;
  const std::string method = as_text(json_member(message, "method")).value_or("");
  const json& params = json_member(message, "params");
  const json& thread = json_member(json_member(session->document, "threads"), thread_id);

  // The same method name with an id would be a request, which this branch must not take; the
  // approval below needs an id for the same reason.
  if (method == "turn/diff/updated" && !message.contains("id")) {
    auto turn_id = as_text(json_member(params, "turnId"));
    auto diff = as_text(json_member(params, "diff"));
    auto cwd = as_text(json_member(thread, "cwd"));
    if (!turn_id || !diff || !cwd) co_return std::move(prepared);
    // Copies taken now: the document may change while the files are read.
    auto groups = collect_turn_diff_groups(json_member(thread, "messages"), [&](const std::string& id) {
      auto turn = session->message_turns.find({thread_id, id});
      return turn != session->message_turns.end() && turn->second == *turn_id;
    });
    if (groups.empty()) co_return std::move(prepared);
    prepared.room = turn_room(session, thread, thread_id, *turn_id);
    prepared.turn_diff_records = co_await turn_diff_before_texts(std::move(*cwd), std::move(groups),
                                                                 parse_git_index_pairs(*diff), prepared.room.bytes());
    co_return std::move(prepared);
  }
  if (method == "item/fileChange/requestApproval" && message.contains("id")) {
    auto found = find_codex_approval_changes(thread, json_member(params, "itemId"));
    if (!found) co_return std::move(prepared);
    // Without a turnId the key is the empty string, so only messages recorded under exactly that
    // turn count as held.
    prepared.room = turn_room(session, thread, thread_id, as_text(json_member(params, "turnId")).value_or(""));
    prepared.approval_changes = co_await read_codex_before_texts(std::move(*found), prepared.room.bytes());
  }
  co_return std::move(prepared);
}

}  // namespace tidewharf
