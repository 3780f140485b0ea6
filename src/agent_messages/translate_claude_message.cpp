/*
 * Translates one Claude Code message into changes to the main thread of the session document. A
 * message without a parent tool first updates the thinking flag and the context token count, then
 * goes by its type to one handler. Initialisation, text chunks, results and the end of a
 * compaction publish their changes themselves; the start of a text block and whole records go
 * through content, which leaves messages in the upsert list for the common tail. The streaming ids
 * and the compaction state live in the session's protocol and link one message to the next, so
 * messages have to be translated in the order of their arrival.
 */
#include "agent_messages/translate_claude_message.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "agent_messages/claude_record.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "records/file_change.hpp"
#include "agent_messages/message_images.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/normalize_file_changes.hpp"
#include "agent_messages/pretty_json.hpp"
#include "agent_messages/thread_messages.hpp"
#include "json_process/unicode_space.hpp"
#include "session/answer_pending_permissions.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "agent/claude_content_blocks.hpp"
#include "session/json_collectors.hpp"
#include "session/publish_patch.hpp"
#include "session/send_agent_request.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session/set_tool_status.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// A handler that returns kEnds has published what it had to; translate_agent_message then skips
// the tail, so anything still in the upsert list would be dropped.
constexpr GoesOn kEnds = false;
constexpr GoesOn kToTail = true;

// The working state of one translation call. It holds references to the context, the session and
// the message, so it must not outlive the call; whatever has to last until the next message goes
// into the session's protocol.
struct Claude {
  TranslationContext& context;
  Session& session;
  const json& object;
  std::string thread;  // the main thread's pointer

  const json& main_thread() const {
    return json_member(json_member(session.document, "threads"), session.conversation_id);
  }
  const json* messages() const { return thread_messages(session, session.conversation_id); }
  bool for_this_session() const { return has_text(object, "session_id", session.conversation_id); }
  bool turn_running() const { return std::holds_alternative<agent_state::Running>(session.agent_state); }
  // Idle or later: the conversation is open.
  bool opened() const { return !std::holds_alternative<agent_state::Starting>(session.agent_state); }
  std::string message_path(std::size_t index) const { return thread + "/messages/" + std::to_string(index); }

  // Publishes at once, ahead of the tail, which publishes the upsert list and pending_patch. A
  // publish changes the document, so a pointer from messages() is fetched again after it.
  Result<void> publish(std::vector<PatchOperation> operations) const {
    return publish_patch(session, std::move(operations));
  }

  // The streamed text goes into one message; ids in a thread are unique
  // (every placement replaces by id), so the newest match is the only one,
  // and searching from the end finds the message being streamed at once.
  std::optional<std::size_t> streamed_index(const std::string& id) const {
    const json* held = messages();
    if (held == nullptr) return std::nullopt;
    for (std::size_t index = held->size(); index-- > 0;) {
      if (message_with_id(id, (*held)[index])) return index;
    }
    return std::nullopt;
  }

  // The last compact tool message still running.
  std::optional<std::size_t> running_compaction() const {
    const json* held = messages();
    if (held == nullptr) return std::nullopt;
    for (std::size_t index = held->size(); index-- > 0;) {
      const json& message = (*held)[index];
      if (has_text(message, "name", "compact") && is_running(message)) return index;
    }
    return std::nullopt;
  }

  // Unlike running_compaction, this also finds a compaction that has already ended, which is how a
  // late boundary or summary reaches its message.
  std::optional<std::size_t> compaction_with_id(const std::string& id) const {
    const json* held = messages();
    if (held == nullptr) return std::nullopt;
    for (std::size_t index = 0; index < held->size(); ++index) {
      const json& message = (*held)[index];
      if (message_with_id(id, message) && is_compaction(message)) return index;
    }
    return std::nullopt;
  }

  static bool is_compaction(const json& message) {
    return has_text(message, "type", "tool") && has_text(message, "name", "compact");
  }

  // The message that a compacting record takes over: the running
  // compaction; for a boundary, else the message of the compaction under
  // way whose status has already ended.
  std::optional<std::size_t> compaction_taken_over(bool boundary) const {
    // A compaction still running wins over the remembered one. The bounded check keeps a second
    // boundary from taking over a message that already had its boundary; that record then stays in
    // the upsert list as a message of its own.
    if (auto running = running_compaction()) return running;
    const auto& under_way = claude_protocol(session).compaction;
    if (!boundary || !under_way || under_way->bounded) return std::nullopt;
    return compaction_with_id(under_way->message_id);
  }

  const json* summarised_compaction(bool compacting);

  // Chunks arrive many times per answer, so the operation is added just when the flag is not yet
  // set. While the agent is still starting, nothing counts as unread.
  void mark_unread_if_needed() {
    if (opened() && !is_true(session.document, "unread")) context.pending_patch.push_back(replace_op("/unread", true));
  }

  Result<void> thinking();
  Result<void> context_tokens();
  Result<GoesOn> initialisation();
  Result<GoesOn> stream_event();
  Result<GoesOn> answer_end();
  Result<GoesOn> compaction_end();
  Result<GoesOn> content(bool compacting);
  Result<void> apply_tool_results();
  Result<void> apply_tool_result(const json& block, std::size_t result_blocks);
};

// A requesting status or a message_start turns the flag on, a compacting status or a message_stop
// turns it off. Any other message leaves value empty and returns before the session check.
Result<void> Claude::thinking() {
  const json& type = json_member(object, "type");
  std::optional<bool> value;
  if (type == "system" && has_text(object, "subtype", "status")) {
    if (has_text(object, "status", "requesting")) value = true;
    if (has_text(object, "status", "compacting")) value = false;
  } else if (type == "stream_event") {
    const json& event_type = json_member(json_member(object, "event"), "type");
    if (event_type == "message_start") value = true;
    if (event_type == "message_stop") value = false;
  }
  if (!value) return {};
  if (!for_this_session()) return Error("Claude Code reported model activity for another session.");
  // Activity outside a running turn shows as not thinking: a message_start that arrives while the
  // turn is being stopped gives false.
  const bool shown = *value && turn_running();
  const json& current = json_member(main_thread(), "is_thinking");
  // An unchanged flag publishes nothing, which spares an operation for repeated events.
  if (current.is_boolean() && current.get<bool>() == shown) return {};
  return publish({replace_op(thread + "/is_thinking", shown)});
}

// The context size is the sum of the uncached input, the tokens written to the cache and those
// read from it. With 10, 200 and 3000 the thread gets 3210. The usage comes from the start of a
// streamed message or from a whole assistant record.
Result<void> Claude::context_tokens() {
  const json* usage = nullptr;
  const json& type = json_member(object, "type");
  if (type == "stream_event" && has_text(json_member(object, "event"), "type", "message_start")) {
    usage = &json_member(json_member(json_member(object, "event"), "message"), "usage");
  } else if (type == "assistant") {
    usage = &json_member(json_member(object, "message"), "usage");
  }
  if (usage == nullptr) return {};
  // Without a readable input count the last published total stays, whereas a missing cache count
  // below is just left out of the sum.
  auto input = read_count(json_member(*usage, "input_tokens"));
  if (!input) return {};
  std::uint64_t total = *input;
  for (const char* key : {"cache_creation_input_tokens", "cache_read_input_tokens"}) {
    auto count = read_count(json_member(*usage, key));
    if (!count) continue;
    // Compared before the addition, because an unsigned sum past the maximum would wrap round to a
    // small, plausible number.
    if (total > std::numeric_limits<std::uint64_t>::max() - *count) {
      return Error("Claude Code returned an invalid context token count.");
    }
    total += *count;
  }
  return publish({replace_op(thread + "/context_tokens", total)});
}

// Needs an open conversation, since model and cwd are written into its thread. The model stored
// here is later the key under which answer_end looks up the context limit.
Result<GoesOn> Claude::initialisation() {
  if (!for_this_session()) return Error("Claude Code returned initialization data for another session.");
  if (messages() == nullptr) return Error("Claude Code returned initialization data before its conversation opened.");
  const json& model = json_member(object, "model");
  const json& cwd = json_member(object, "cwd");
  if (!model.is_string() || !cwd.is_string()) return Error("Claude Code did not report its model and working directory.");
  if (auto published = publish({replace_op(thread + "/model", model), replace_op(thread + "/cwd", cwd)}); !published) {
    return std::move(published).error();
  }
  // A session without a process has nobody to ask for the models, and its initialisation still
  // succeeds.
  if (session.process) {
    if (auto sent = send_agent_request(session, "list_models", json::object(), pending::ListModels{}); !sent) {
      return std::move(sent).error();
    }
  }
  return kEnds;
}

// Two ids follow a text block. streaming_message_id names the message that chunks are added to and
// ends with the block; streamed_message_id stays until the whole record replaces that message. For
// a block with event UUID u1 both are set to u1, the chunks grow message u1, content_block_stop
// clears the first, and the assistant record then finds u1 through the second.
Result<GoesOn> Claude::stream_event() {
  if (!for_this_session()) return Error("Claude Code returned a stream event for another session.");
  if (messages() == nullptr) return Error("Claude Code streamed text before its conversation opened.");
  const json& event = json_member(object, "event");
  const json& event_type = json_member(event, "type");
  if (event_type == "message_start") {
    // A new message drops the ids of the one before, so that a record which never came cannot make
    // a later record overwrite the older text.
    claude_protocol(session).streaming_message_id.reset();
    claude_protocol(session).streamed_message_id.reset();
  } else if (event_type == "message_stop" || event_type == "content_block_stop") {
    // No more chunks for the block; its whole record still replaces it.
    claude_protocol(session).streaming_message_id.reset();
  } else if (event_type == "content_block_start") {
    claude_protocol(session).streaming_message_id.reset();
    claude_protocol(session).streamed_message_id.reset();
    const json& block = json_member(event, "content_block");
    // Other kinds of block leave both ids empty; their whole record arrives later and is added as
    // a new message.
    if (has_text(block, "type", "text")) {
      const json& uuid = json_member(object, "uuid");
      if (!uuid.is_string() || uuid.get_ref<const std::string&>().empty()) {
        return Error("Claude Code started a text block without an event UUID.");
      }
      const json& text = json_member(block, "text");
      if (!text.is_string()) return Error("Claude Code started a text block without text.");
      claude_protocol(session).streaming_message_id = uuid.get<std::string>();
      claude_protocol(session).streamed_message_id = claude_protocol(session).streaming_message_id;
      // The message goes out through the tail, and the first chunk looks it up in the document by
      // this id, so the start has to be published before a chunk is translated.
      context.upserts.push_back(json{{"id", uuid},
                                     {"role", "assistant"},
                                     {"type", "text"},
                                     {"text", text},
                                     {"images", json::array()}});
    }
  } else if (event_type == "content_block_delta") {
    const json& delta = json_member(event, "delta");
    if (has_text(delta, "type", "text_delta")) {
      const json& text = json_member(delta, "text");
      if (!text.is_string()) return Error("Claude Code returned a text chunk without text.");
      if (!claude_protocol(session).streaming_message_id) return Error("Claude Code streamed text without starting a text block.");
      auto index = streamed_index(*claude_protocol(session).streaming_message_id);
      if (!index) return Error("The streamed Claude Code message is missing.");
      const auto& chunk = text.get_ref<const std::string&>();
      // An empty chunk neither changes the text nor marks the session unread.
      if (!chunk.empty()) {
        context.pending_patch.push_back(append_op(message_path(*index) + "/text", chunk));
        mark_unread_if_needed();
      }
    }
  }
  // Just a text block start fills the upsert list here. content then skips the conversion of a
  // record and passes the message to the tail.
  if (!context.upserts.empty()) return content(false);
  if (!context.pending_patch.empty()) {
    // The exchange empties the list as it is handed over, so the same operations cannot be
    // published twice.
    if (auto published = publish(std::exchange(context.pending_patch, {})); !published) {
      return std::move(published).error();
    }
  }
  return kEnds;
}

// Ends the turn: settles the error, the running tools and the agent state, then may start the next
// queued message. The ids and the compaction are cleared before the checks, so even a refused
// result leaves nothing that the next turn could pick up.
Result<GoesOn> Claude::answer_end() {
  claude_protocol(session).streaming_message_id.reset();
  claude_protocol(session).streamed_message_id.reset();
  claude_protocol(session).compaction.reset();
  if (!has_text(object, "session_id", session.conversation_id)) {
    return Error("Claude Code returned a result for another session.");
  }
  const json& is_error_value = json_member(object, "is_error");
  const json& subtype = json_member(object, "subtype");
  if (!is_error_value.is_boolean() || !subtype.is_string()) {
    return Error("Claude Code returned an invalid conversation result.");
  }
  const bool stopped = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  // A result that arrives when no turn is running or stopping changes nothing further in the
  // session or the document.
  if (!turn_running() && !stopped) return kEnds;
  // Erasing reads and clears the mark in one step, so a denial counts for this turn alone.
  const bool denied = session.denied_turns.erase(session.conversation_id) > 0;
  const json& terminal_reason = json_member(object, "terminal_reason");
  const bool aborted = terminal_reason == "aborted_tools" || terminal_reason == "aborted_streaming";
  const bool is_error = is_error_value.get<bool>();

  std::optional<std::string> error_text;
  // An aborted turn gets no error text even when is_error is set. Otherwise the errors list comes
  // first, then a result text that is not blank, then a sentence built from the subtype, so a
  // failed turn always has a text to show.
  if (is_error && !aborted) {
    const json& errors = json_member(object, "errors");
    const json& result = json_member(object, "result");
    if (errors.is_array() && !errors.empty()) {
      auto texts = collect_error_texts(errors.get_ref<const json::array_t&>());
      if (!texts) return std::move(texts).error();
      std::string joined;
      for (std::size_t i = 0; i < texts->size(); ++i) {
        if (i > 0) joined += '\n';
        joined += (*texts)[i];
      }
      error_text = std::move(joined);
    } else if (result.is_string() && !trim_unicode_space(result.get_ref<const std::string&>()).empty()) {
      error_text = result.get<std::string>();
    } else {
      error_text = "Claude Code ended the answer with " + subtype.get<std::string>() + ".";
    }
  }

  answer_pending_permissions(session, session.conversation_id, std::nullopt);
  session.agent_state = agent_state::Idle{};
  session.last_turn_incomplete = stopped || aborted || error_text.has_value();

  std::vector<PatchOperation> operations;
  // Written on success too: the null removes the error of an earlier turn.
  operations.push_back(replace_op(thread + "/error", error_text ? json(*error_text) : json()));
  const json& model = json_member(main_thread(), "model");
  if (model.is_string()) {
    // Usage is listed per model, and the thread's own model picks the entry. If it has none, or no
    // readable window, the earlier limit stays.
    const json& usage = json_member(json_member(object, "modelUsage"), model.get_ref<const std::string&>());
    if (auto limit = read_count(json_member(usage, "contextWindow"))) {
      operations.push_back(replace_op(thread + "/context_limit", *limit));
    }
  }
  if (const json* held = messages()) {
    for (std::size_t index = 0; index < held->size(); ++index) {
      const json& message = (*held)[index];
      if (!is_running(message)) continue;
      // No tool can go on running once the turn has ended. A stop or an abort cancels them all;
      // otherwise an error makes them failed. After a success a compaction counts as completed,
      // while another tool still running never got its result and is cancelled.
      ToolStatus status = ToolStatus::Cancelled;
      if (!stopped && !aborted) {
        if (is_error) {
          status = ToolStatus::Failed;
        } else if (has_text(message, "name", "compact")) {
          status = ToolStatus::Completed;
        }
      }
      auto flags = set_tool_status(session.conversation_id, index, status);
      operations.insert(operations.end(), flags.begin(), flags.end());
    }
  }
  if (auto published = publish(std::move(operations)); !published) return std::move(published).error();
  if (auto refreshed = refresh_status_flags(session); !refreshed) return std::move(refreshed).error();
  if (auto loaded = load_message_images(session, session.conversation_id, nullptr); !loaded) {
    return std::move(loaded).error();
  }
  // A stop or an abort that the user chose ends the run of the queue; an
  // answer ended by a denied permission lets it go on.
  if ((denied || (!stopped && !aborted)) && json_member(main_thread(), "error").is_null()) {
    dispatch_queued_message(session);
  }
  return kEnds;
}

Result<GoesOn> Claude::compaction_end() {
  // A failed compaction writes no boundary and no summary.
  if (has_text(object, "compact_result", "failed")) claude_protocol(session).compaction.reset();
  // Without a running compaction there is no message to settle, as when a boundary has already put
  // a finished one in its place.
  auto index = running_compaction();
  if (!index) return kEnds;
  // Every outcome other than failed counts as completed. The remembered compaction is then kept,
  // because its boundary and summary may still follow.
  const ToolStatus status = has_text(object, "compact_result", "failed") ? ToolStatus::Failed : ToolStatus::Completed;
  auto operations = set_tool_status(session.conversation_id, *index, status);
  operations.push_back(replace_op(message_path(*index) + "/error", text_or_null(json_member(object, "compact_error"))));
  if (auto published = publish(std::move(operations)); !published) return std::move(published).error();
  if (auto refreshed = refresh_status_flags(session); !refreshed) return std::move(refreshed).error();
  return kEnds;
}

// The output of a tool result: a text, the texts of text blocks one per
// line, or any other array as indented JSON.
Result<json> tool_output_of(const json& content) {
  if (content.is_null() || content.is_string()) return content;
  if (!content.is_array()) return Error("Claude Code returned invalid tool output.");
  // An empty array counts as all text and gives an empty string. Two text blocks "a" and "b" give
  // "a", a line break and "b"; one image among them turns the whole array into JSON.
  bool all_text = true;
  for (const json& block : content) {
    all_text = all_text && has_text(block, "type", "text") && json_member(block, "text").is_string();
  }
  if (!all_text) {
    auto pretty = to_pretty_json(content);
    if (!pretty) return std::move(pretty).error();
    return json(std::move(*pretty));
  }
  std::string joined;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += content[i]["text"].get_ref<const std::string&>();
  }
  return json(std::move(joined));
}

// Writes one result into its tool message. A copy in the upsert list is preferred, since it
// carries the changes already made during this call; otherwise the held message is copied into the
// list and changed there, so the document itself stays untouched until the tail publishes.
Result<void> Claude::apply_tool_result(const json& block, std::size_t result_blocks) {
  const json& tool_use_id = json_member(block, "tool_use_id");
  if (!tool_use_id.is_string() || tool_use_id.get_ref<const std::string&>().empty()) {
    return Error("Claude Code returned a tool result without its tool ID.");
  }
  const json& is_error_value = json_member(block, "is_error");
  if (!is_error_value.is_null() && !is_error_value.is_boolean()) {
    return Error("Claude Code returned an invalid tool result error flag.");
  }
  const bool is_error = is_error_value.is_boolean() && is_error_value.get<bool>();
  auto output = tool_output_of(json_member(block, "content"));
  if (!output) return std::move(output).error();

  const auto& id = tool_use_id.get_ref<const std::string&>();
  json* target = nullptr;
  for (json& message : context.upserts) {
    if (message_with_id(id, message)) {
      target = &message;
      break;
    }
  }
  if (target == nullptr) {
    const json* held = messages();
    const json* found = held ? find_message(*held, id) : nullptr;
    // A result for a tool that the thread does not hold is passed over without an error.
    if (found == nullptr) return {};
    context.upserts.push_back(*found);
    // Taken after the push, because growing the vector can move its elements and leave an earlier
    // pointer dangling.
    target = &context.upserts.back();
  }
  if (!has_text(*target, "type", "tool")) return Error("Claude Code returned a tool result for a text message.");

  // A rejection or cancellation recorded earlier outranks the result: a rejected tool whose result
  // has is_error set stays rejected and does not become failed.
  ToolStatus status = ToolStatus::Completed;
  if (is_true(*target, "rejected")) {
    status = ToolStatus::Rejected;
  } else if (is_true(*target, "cancelled")) {
    status = ToolStatus::Cancelled;
  } else if (is_error) {
    status = ToolStatus::Failed;
  }
  // The status values run one ahead of the flag positions, so value 3 sets the flag at position 2
  // and clears the others. At most one flag is ever true.
  for (std::size_t flag = 0; flag < kToolStatusFlags.size(); ++flag) {
    (*target)[std::string(kToolStatusFlags[flag])] = static_cast<std::size_t>(status) == flag + 1;
  }
  (*target)["error"] = is_error ? *output : json();
  (*target)["output"] = std::move(*output);

  // tool_use_result belongs to the whole record and not to one block, so it can be matched to a
  // tool just when the record holds a single result.
  if (status == ToolStatus::Completed && result_blocks == 1 && has_text(*target, "name", "patch")) {
    const json& structured = json_member(object, "tool_use_result");
    auto changes = claude_file_change(structured);
    if (changes && *changes) {
      FileChange change = std::move(**changes);
      // The reported change replaces the tool's own when both name the same path. An unreadable or
      // absent change leaves the message as it was.
      if (has_text(*target, "file_path", change.path)) {
        // An edit result does not tell that the file was new, so a created mark on the first
        // earlier change is carried over.
        const json& earlier = json_member(*target, "changes");
        if (structured.is_object() && structured.contains("oldString") && earlier.is_array() && !earlier.empty() &&
            is_true(earlier.front(), "created")) {
          change.created = true;
        }
        (*target)["changes"] = json::array({serialize_file_change(change)});
        (*target)["detail"] = nullptr;
      }
    }
  }
  if (auto* claude = std::get_if<protocol::ClaudeCode>(&session.protocol)) {
    // A permission request of a tool that has its result is no longer asked.
    claude->permission_requests.erase(id);
  }
  return {};
}

Result<void> Claude::apply_tool_results() {
  const json& content = json_member(json_member(object, "message"), "content");
  if (!content.is_array()) return {};
  // Counted ahead of the loop below, since each result needs to know whether it is the only one in
  // the record.
  std::size_t result_blocks = 0;
  for (const json& block : content) result_blocks += is_tool_result(block) ? 1 : 0;
  for (const json& block : content) {
    if (!is_tool_result(block)) continue;
    if (auto applied = apply_tool_result(block, result_blocks); !applied) return applied;
  }
  return {};
}

// The compact tool message whose summary this record is, if it is one. A
// saved summary names its compaction by its parent; the one Claude Code
// streams names none and is marked synthetic instead, and it is the record
// that follows the compaction's boundary.
const json* Claude::summarised_compaction(bool compacting) {
  // The list is used without a null check; content has made sure of it before the call. The
  // returned pointer leads into the document, so the caller has to copy from it before publishing
  // again.
  const json* held = messages();
  const bool marked = is_true(object, "isCompactSummary");
  const json* found = nullptr;
  if (marked) {
    const json& uuid = json_member(object, "uuid");
    const json& parent = json_member(object, "parentUuid");
    for (const json& message : *held) {
      const json& id = json_member(message, "id");
      if (is_compaction(message) && ((uuid.is_string() && id == uuid) || (parent.is_string() && id == parent))) {
        found = &message;
        break;
      }
    }
  }
  auto& under_way = claude_protocol(session).compaction;
  // The status and boundary records themselves must not use up the remembered compaction, nor may
  // a record that comes before the boundary.
  if (compacting || !under_way || !under_way->bounded) return found;
  // Only the record right after the boundary can be its summary.
  const auto bounded = std::exchange(under_way, std::nullopt);
  // A match by id from the search above wins; the remembered compaction serves a user record that
  // names no known one.
  if (found == nullptr && has_text(object, "type", "user") && (marked || is_true(object, "isSynthetic"))) {
    if (auto index = compaction_with_id(bounded->message_id)) found = &(*held)[*index];
  }
  return found;
}

// Turns a record into messages for the tail. The order matters: a compaction or a streamed text
// first takes its existing place, then tools inherit their earlier state, and tool results are
// applied last, on top of that state.
Result<GoesOn> Claude::content(bool compacting) {
  if (messages() == nullptr) return Error("Claude Code returned conversation content before its session opened.");
  const json& type = json_member(object, "type");
  const bool assistant = type == "assistant";
  // For a stream event the upsert list already holds the started text message, and a conversion
  // would overwrite it.
  if (type != "stream_event") {
    auto converted = convert_claude_record(object);
    if (!converted) return std::move(converted).error();
    context.upserts = std::move(*converted);
  }

  if (compacting) {
    // Text streamed before the compaction must not be replaced by the first answer after it.
    claude_protocol(session).streaming_message_id.reset();
    claude_protocol(session).streamed_message_id.reset();
    const bool boundary = has_text(object, "subtype", "compact_boundary");
    if (!context.upserts.empty()) {
      // Read before the message is moved out below.
      auto id = read_message_id(context.upserts.front());
      if (auto index = compaction_taken_over(boundary)) {
        // The record replaces the compaction's message where it stands and leaves the list, so the
        // tail does not add it a second time at the end.
        json first = std::move(context.upserts.front());
        context.upserts.erase(context.upserts.begin());
        if (auto published = publish({replace_op(message_path(*index), std::move(first))}); !published) {
          return std::move(published).error();
        }
      }
      // Remembers the id now in the thread. A compacting status with id a stores a, not bounded;
      // the boundary with id b takes the place of a and stores b, bounded; the synthetic user
      // record that follows finds b and fills its output.
      if (id) claude_protocol(session).compaction = protocol::ClaudeCode::Compaction{std::move(*id), boundary};
    }
  }

  if (const json* summary_of = summarised_compaction(compacting)) {
    for (json& message : context.upserts) {
      if (!is_text_message(message)) continue;
      // The copy keeps the compaction's id, so the tail puts it in place of that message and the
      // summary shows as its output, not as a text of the user.
      json replaced = *summary_of;
      replaced["output"] = json_member(message, "text");
      message = std::move(replaced);
    }
  }

  if (assistant) {
    for (auto it = context.upserts.begin(); it != context.upserts.end(); ++it) {
      if (!is_text_message(*it)) continue;
      claude_protocol(session).streaming_message_id.reset();
      // The first text of the record claims the streamed message, and the exchange lets no later
      // text claim it again.
      auto streamed = std::exchange(claude_protocol(session).streamed_message_id, std::nullopt);
      if (streamed) {
        auto index = streamed_index(*streamed);
        if (!index) return Error("The streamed Claude Code message is missing.");
        // Moved out before the erase, which invalidates the iterator; the break below ends the
        // loop before it is used again.
        json whole = std::move(*it);
        context.upserts.erase(it);
        // The whole record takes the streamed message's place, whatever its id.
        if (auto published = publish({replace_op(message_path(*index), std::move(whole))}); !published) {
          return std::move(published).error();
        }
        // The text has left the upsert list, so if nothing else remains there, the unread rule
        // further down would not apply to it.
        mark_unread_if_needed();
      }
      break;
    }
  }

  // Fetched again because the steps above may have published.
  const json* held = messages();
  bool has_tool = false;
  for (json& message : context.upserts) {
    if (!is_non_compact_tool(message)) continue;
    has_tool = true;
    const json* earlier = nullptr;
    for (const json& candidate : *held) {
      if (json_member(candidate, "id") == json_member(message, "id")) {
        earlier = &candidate;
        break;
      }
    }
    if (earlier == nullptr) {
      // A tool seen for the first time starts as running; a result in the same record can still
      // settle it below.
      message["running"] = true;
      continue;
    }
    if (!has_text(*earlier, "type", "tool")) return Error("Claude Code reused a text message ID for a tool.");
    // An approval state or a result that arrived before this record survives it.
    for (const char* key : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed", "error",
                            "reason", "output", "duration_ms", "exit_code", "signal", "changes"}) {
      message[key] = json_member(*earlier, key);
    }
  }

  // Has to follow the merge above, since the status of a result depends on the rejected and
  // cancelled flags taken from the earlier message.
  if (auto applied = apply_tool_results(); !applied) return std::move(applied).error();
  // Checked again because a result may have brought a held tool into the list, and compactions
  // count here too. A user record with nothing but text does not mark the session unread.
  for (const json& message : context.upserts) has_tool = has_tool || has_text(message, "type", "tool");

  if (!context.upserts.empty() && opened() && (assistant || has_tool)) {
    context.pending_patch.push_back(replace_op("/unread", true));
  }
  // The tail publishes pending operations together with the first upsert, so without any upsert
  // they have to go out here.
  if (context.upserts.empty() && !context.pending_patch.empty()) {
    if (auto published = publish(std::exchange(context.pending_patch, {})); !published) {
      return std::move(published).error();
    }
  }
  context.load_thread_images = assistant || type == "user";
  return kToTail;
}

}  // namespace

// Picks the handler for one message. The thinking flag and the token count are brought up to date
// first because they depend on messages of several types, some of which end here without a
// handler; a failure in either stops the translation.
Result<GoesOn> translate_claude_message(TranslationContext& context) {
  const json& object = context.message;
  // Messages that belong to a tool's own conversation are dropped before they can touch the main
  // thread, its token count included.
  if (!json_member(object, "parent_tool_use_id").is_null()) return kEnds;
  Claude claude{context, context.session, object, thread_pointer(context.session.conversation_id)};
  if (auto shown = claude.thinking(); !shown) return std::move(shown).error();
  if (auto counted = claude.context_tokens(); !counted) return std::move(counted).error();

  const json& type = json_member(object, "type");
  const json& subtype = json_member(object, "subtype");
  if (type == "system" && subtype == "init") return claude.initialisation();
  if (type == "stream_event") return claude.stream_event();
  if (type == "result") return claude.answer_end();
  bool compacting = false;
  if (type == "system") {
    compacting = subtype == "compact_boundary" || (subtype == "status" && has_text(object, "status", "compacting"));
    if (!compacting) {
      // A status of null reports that the compaction is over. Other statuses, such as requesting,
      // have done their work in thinking.
      if (subtype == "status" && json_member(object, "status").is_null()) return claude.compaction_end();
      return kEnds;
    }
  } else if (type != "user" && type != "assistant") {
    return kEnds;
  }
  return claude.content(compacting);
}

}  // namespace tidewharf
