/*
 * Turns a queued entry into the request its agent understands, with one sender per dialect. Each
 * sender builds the payload, moves the session to Running, marks the entry sent in the document
 * and passes it to the agent. Claude, Copilot and ACP mark before they send, while Codex sends
 * first and can take several entries at once. Failures are shown on the session, not returned; the
 * result tells the caller whether to look at the queue again, which happens after a steered Codex
 * turn.
 */
#include "session_life/send_prompt.hpp"

#include <vector>

#include "json_process/json_process.hpp"
#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_life/slash_command.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Both parts are copies, so they do not depend on the JSON text they were cut from.
struct DataUrl {
  std::string media_type;
  std::string data;
};

// "data:<media type>;base64,<data>"; neither part is checked further.
std::optional<DataUrl> read_data_url(const json& src) {
  if (!src.is_string()) return std::nullopt;
  std::string_view text = src.get_ref<const std::string&>();
  if (!text.starts_with("data:")) return std::nullopt;
  text.remove_prefix(5);
  // The first marker splits the text. For "data:image/png;base64,AAAA" the marker is at 9 once the
  // prefix is gone, which gives "image/png", and the data starts at 9 + 8 = 17, which gives
  // "AAAA". Parameters before the marker stay in the media type.
  const std::size_t marker = text.find(";base64,");
  if (marker == std::string_view::npos) return std::nullopt;
  return DataUrl{std::string(text.substr(0, marker)), std::string(text.substr(marker + 8))};
}

// The text part first, then one part per image built by `image_part`; none
// when an image is not a Base64 data URL.
template <class ImagePart>
std::optional<json> content_parts(const QueuedEntry& entry, ImagePart image_part) {
  // An entry with neither text nor images gives an empty array, which callers can tell from the
  // nullopt of a refused image.
  json parts = json::array();
  if (entry.text) parts.push_back({{"type", "text"}, {"text", *entry.text}});
  for (const json& image : entry.images) {
    auto url = read_data_url(json_member(image, "src"));
    // One unreadable image refuses the whole entry, so no prompt goes out with part of its images.
    if (!url) return std::nullopt;
    parts.push_back(image_part(image, *url));
  }
  return parts;
}

// Keeps the failure's display text but replaces its kind with the one the caller chose.
void report(Session& session, const Error& failure, ErrorKind kind) {
  report_agent_failure(session, Error(failure.display(), kind));
}

// Replaces the agent state outright, so senders call it after the checks that may still refuse the
// entry. The turn id stays empty unless a running turn is being steered.
void start_turn(Session& session, std::optional<std::string> turn_id = std::nullopt) {
  session.last_turn_incomplete = false;
  session.agent_state = agent_state::Running{std::move(turn_id)};
}

// The entry stays queued and unsent; the message shows on the main thread.
void refuse_images(Session& session, std::string message) {
  auto shown = set_thread_error(session, session.conversation_id, std::move(message));
  if (shown) shown = refresh_status_flags(session);
  if (!shown) report(session, shown.error(), ErrorKind::InvalidData);
}

PassEnd send_claude_prompt(Session& session, const QueuedEntry& entry) {
  auto parts = content_parts(entry, [](const json&, DataUrl url) {
    return json{{"type", "image"},
                {"source", {{"type", "base64"}, {"media_type", std::move(url.media_type)}, {"data", std::move(url.data)}}}};
  });
  // Checked before start_turn, so a refused entry leaves the agent state as it was.
  if (!parts) {
    refuse_images(session, "Claude Code requires image attachments encoded as base64 data URLs.");
    return PassEnd::Done;
  }
  if (!session.process) {
    report(session, Error("The agent process is not running."), ErrorKind::BrokenPipe);
    return PassEnd::Done;
  }
  start_turn(session);
  auto marked = publish_patch(session, {sent_mark(entry.index)});
  if (marked) marked = refresh_status_flags(session);
  if (!marked) {
    report(session, marked.error(), ErrorKind::Other);
    return PassEnd::Done;
  }
  // This is a notification, so no pending::Prompt is recorded for it, unlike in the other three
  // dialects.
  send_notification(*session.process, "user",
                    {{"uuid", entry.id},
                     {"session_id", session.conversation_id},
                     {"parent_tool_use_id", nullptr},
                     {"message", {{"role", "user"}, {"content", std::move(*parts)}}}});
  return PassEnd::Done;
}

// The source is passed on as it stands, without the data URL check of the other dialects; a
// missing one becomes null.
json codex_image_part(const json& image) {
  const json* src = find_member(image, "src");
  return {{"type", "image"}, {"url", src != nullptr ? *src : json(nullptr)}};
}

// Sends the entry together with the unsent ones right behind it as one request, which starts a
// turn or, given a turn id, steers that turn. The entry itself must be unsent and no command,
// because ids.front() needs at least one id.
PassEnd send_codex_prompt(Session& session, const QueuedEntry& entry, const std::optional<std::string>& turn_id) {
  json input = json::array();
  std::vector<std::string> ids;
  std::vector<PatchOperation> marks;
  const json& queue = session.document.at("queue");
  // The batch ends at the first sent entry or command, so nothing overtakes it. With unsent
  // messages at 2 and 3 and a command at 4, a call for entry 2 sends 2 and 3.
  for (std::size_t index = entry.index; index < queue.size(); ++index) {
    const json& queued = queue[index];
    if (json_member(queued, "sent") == json(true)) break;
    auto text = as_text(json_member(queued, "text"));
    if (find_command_word(text)) break;
    if (text) input.push_back({{"type", "text"}, {"text", std::move(*text)}});
    const json& images = json_member(queued, "images");
    if (images.is_array()) {
      for (const json& image : images) input.push_back(codex_image_part(image));
    }
    ids.push_back(json_member(queued, "id").get<std::string>());
    marks.push_back(sent_mark(index));
  }

  // The whole batch goes under the id of its first entry; the pending prompt keeps all the ids.
  json params = {{"threadId", session.conversation_id}, {"clientUserMessageId", ids.front()}, {"input", std::move(input)}};
  if (turn_id) params["expectedTurnId"] = *turn_id;
  start_turn(session, turn_id);
  auto sent = send_agent_request(session, turn_id ? "turn/steer" : "turn/start", std::move(params),
                                 pending::Prompt{std::move(ids), turn_id});
  if (!sent) {
    report(session, sent.error(), ErrorKind::BrokenPipe);
    return PassEnd::Done;
  }
  // The marks are published after the send, so a failed send leaves the entries unmarked.
  auto marked = publish_patch(session, std::move(marks));
  if (marked) marked = refresh_status_flags(session);
  if (!marked) {
    report(session, marked.error(), ErrorKind::InvalidData);
    return PassEnd::Done;
  }
  // A steered turn takes no more of this batch; whatever waits behind it (a
  // command, messages queued meanwhile) is looked at now.
  return turn_id ? PassEnd::Again : PassEnd::Done;
}

PassEnd send_copilot_prompt(Session& session, const QueuedEntry& entry) {
  json attachments = json::array();
  for (const json& image : entry.images) {
    auto url = read_data_url(json_member(image, "src"));
    if (!url) {
      // Shown as an agent failure, not through refuse_images, and before the turn starts, so the
      // entry is not marked sent.
      report(session, Error("Copilot requires base64 image attachments."), ErrorKind::Other);
      return PassEnd::Done;
    }
    const json* name = find_member(image, "name");
    attachments.push_back({{"type", "blob"},
                           {"mimeType", std::move(url->media_type)},
                           {"data", std::move(url->data)},
                           {"displayName", name != nullptr ? *name : json(nullptr)}});
  }
  start_turn(session);
  // A failed mark ends the call before the request is made.
  if (auto marked = publish_patch(session, {sent_mark(entry.index)}); !marked) {
    report(session, marked.error(), ErrorKind::Other);
    return PassEnd::Done;
  }
  json params = {{"sessionId", session.conversation_id},
                 {"prompt", entry.text.value_or("")},
                 {"attachments", std::move(attachments)},
                 {"wait", true}};
  auto sent = send_agent_request(session, "session.send", std::move(params), pending::Prompt{{entry.id}});
  if (sent) sent = refresh_status_flags(session);
  if (!sent) report(session, sent.error(), ErrorKind::Other);
  return PassEnd::Done;
}

PassEnd send_acp_prompt(Session& session, const QueuedEntry& entry) {
  auto parts = content_parts(entry, [](const json&, DataUrl url) {
    return json{{"type", "image"}, {"mimeType", std::move(url.media_type)}, {"data", std::move(url.data)}};
  });
  if (!parts) {
    refuse_images(session, "ACP requires image attachments encoded as base64 data URLs.");
    return PassEnd::Done;
  }
  // Here the sender itself adds the user's message to the thread, in the same patch that marks the
  // entry sent.
  const std::string thread = thread_pointer(session.conversation_id);
  json message = session.document.at("queue").at(entry.index);
  // The copy goes into the thread, where the queue's sent mark has no place; the queued entry
  // keeps its own.
  message.erase("sent");
  std::vector<PatchOperation> operations;
  operations.push_back(add_op(thread + "/messages/-", std::move(message)));
  operations.push_back(sent_mark(entry.index));
  // The first prompt with visible text names an untitled session; an existing title is never
  // replaced.
  if (json_member(session.document, "title").is_null() && entry.text && !trim_unicode_space(*entry.text).empty()) {
    operations.push_back(replace_op("/title", title_text(*entry.text)));
  }
  const json& messages = json_member(json_member(json_member(session.document, "threads"), session.conversation_id),
                                     "messages");
  const std::size_t held = messages.is_array() ? messages.size() : 0;
  // The count is taken before the patch, so the 1 stands for the message being appended. The trims
  // follow the append and take from the front.
  if (const std::size_t removed = messages_past_limit(held, 1); removed > 0) {
    auto trims = remove_leading_messages(thread, removed);
    operations.insert(operations.end(), std::make_move_iterator(trims.begin()), std::make_move_iterator(trims.end()));
  }
  // Cleared before the turn starts, so the new turn does not inherit the id of an earlier streamed
  // message.
  acp_protocol(session).streaming_message_id.reset();
  start_turn(session);
  if (auto published = publish_patch(session, std::move(operations)); !published) {
    report(session, published.error(), ErrorKind::Other);
    return PassEnd::Done;
  }
  json params = {{"sessionId", session.conversation_id}, {"prompt", std::move(*parts)}};
  auto sent = send_agent_request(session, "session/prompt", std::move(params), pending::Prompt{{entry.id}});
  if (sent) sent = refresh_status_flags(session);
  if (!sent) report(session, sent.error(), ErrorKind::Other);
  return PassEnd::Done;
}

}  // namespace

// The turn id matters to Codex alone; the other senders do not receive it.
PassEnd send_prompt(Session& session, const QueuedEntry& entry, const std::optional<std::string>& turn_id) {
  switch (session_dialect(session)) {
    case AgentDialect::ClaudeCode: return send_claude_prompt(session, entry);
    case AgentDialect::Copilot: return send_copilot_prompt(session, entry);
    case AgentDialect::Codex: return send_codex_prompt(session, entry, turn_id);
    case AgentDialect::Acp: return send_acp_prompt(session, entry);
  }
  // Reached only by a dialect value outside the four cases.
  return PassEnd::Done;
}

}  // namespace tidewharf
