/*
 * Translates one ACP message into document changes or an answer for the agent.
 * translate_acp_message turns away other requests and foreign sessions, then passes a permission
 * request or a session update to its handler. The handlers do not edit the document: they queue
 * whole messages in `upserts` and single operations in `pending_patch`. Two pieces of session
 * state link successive messages: streaming_message_id joins chunks that come without an ID, and
 * the open permission requests keep a tool shown as waiting until it is settled.
 */
#include "agent_messages/translate_acp_message.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_traits.hpp"
#include "agent_messages/convert_acp_tool_call.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/image_attachment.hpp"
#include "agent_messages/message_readers.hpp"
#include "json_process/unicode_space.hpp"
#include "records/message.hpp"
#include "records/title.hpp"
#include "records/tool_status.hpp"
#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/random_uuid.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Returns the live map inside the session, so changes made through it last beyond this message.
PermissionSendersById& open_permissions(Session& session) {
  auto* acp = std::get_if<protocol::Acp>(&session.protocol);
  expect(acp != nullptr, "an ACP session keeps ACP permission requests");
  return acp->permission_requests;
}

json cancelled_outcome() { return json{{"outcome", {{"outcome", "cancelled"}}}}; }

bool is_idle_or_later(const Session& session) {
  return !std::holds_alternative<agent_state::Starting>(session.agent_state);
}

const json& thread_messages_of(const TranslationContext& context) {
  const json* messages = thread_messages(context.session, context.thread_id);
  expect(messages != nullptr && messages->is_array(), "a thread of the session holds its messages");
  return *messages;
}

// The kind alone is not enough: an option without a non-empty optionId could not be named in the
// answer.
bool offers_choice(const json& options, std::string_view kind) {
  for (const json& option : options) {
    const json& id = json_member(option, "optionId");
    if (has_text(option, "kind", kind) && id.is_string() && !id.get_ref<const std::string&>().empty()) return true;
  }
  return false;
}

// What an update keeps of the earlier version of its tool message when it
// leaves a part out.
void keep_fields(json& updated, const json& old, const json& payload) {
  // Overwrites with the old value, or with null when the old message had no such member, so an
  // update that omits a part does not wipe it.
  auto keep = [&](const char* key) { updated[key] = json_member(old, key); };
  auto absent = [&](const char* key) { return json_member(payload, key).is_null(); };
  if (absent("kind")) keep("name");
  if (absent("locations")) keep("file_path");
  if (absent("rawInput")) keep("command");
  if (absent("content")) keep("changes");
  // Both must be absent, since a new title or a new input may each have changed the detail.
  if (absent("rawInput") && absent("title")) keep("detail");
  // For a command tool the new input has already been turned into `detail`, and `command` has to
  // follow it. With no rawInput the old command was kept above.
  if (!absent("rawInput") && has_text(updated, "name", "command")) updated["command"] = updated["detail"];
  if (absent("content") && absent("rawOutput")) keep("output");
  // A rejected or cancelled tool keeps its flags whatever the update says, so a late "completed"
  // cannot turn a refused call into a finished one.
  if (absent("status") || is_true(old, "rejected") || is_true(old, "cancelled")) {
    for (std::string_view flag : kToolStatusFlags) keep(std::string(flag).c_str());
  }
}

// Sets the flags that are not needs_approval to false as well, which removes a `running` or
// `completed` left by the conversion.
void set_waiting(json& message) {
  for (std::string_view flag : kToolStatusFlags) message[std::string(flag)] = flag == "needs_approval";
}

Result<GoesOn> tool_call(TranslationContext& context, const json& payload, bool is_update, bool asks_permission) {
  Session& session = context.session;
  auto converted = convert_acp_tool_call(payload);
  if (!converted) return std::move(converted).error();
  expect(!converted->empty(), "an ACP tool call converts to one message");
  json message = std::move(converted->front());
  const std::string id = json_member(message, "id").get<std::string>();

  // An ID already in the thread means a newer version of that tool message, so the parts this
  // payload omits are taken from the old one before the upsert replaces it.
  if (const json* old = find_message(thread_messages_of(context), id)) {
    if (!has_text(*old, "type", "tool")) return Error("ACP reused a text message ID for a tool.");
    keep_fields(message, *old, payload);
  } else {
    // An update for an unknown tool has nothing to build on without a title and is dropped
    // quietly. A first report or a permission request in the same state is an error instead.
    if (is_update && !asks_permission && json_member(payload, "title").is_null()) return false;
    if (!json_member(payload, "title").is_string()) return Error("ACP returned an unknown tool without a title.");
  }

  auto& requests = open_permissions(session);
  if (asks_permission) {
    // The sender stays in the session under the tool's ID, for whoever settles the request; the
    // receiver goes to the context, where the wait for the user's decision takes place.
    auto [sender, receiver] = make_oneshot<bool>();
    requests.insert_or_assign(id, std::move(sender));
    context.permission_wait.emplace(std::move(receiver));
    // Must follow keep_fields, which may have copied older status flags over the message.
    set_waiting(message);
    context.pending_patch.push_back(replace_op("/unread", true));
  } else if (has_text(payload, "status", "failed") || has_text(payload, "status", "completed")) {
    // The agent settled the tool without waiting for the user; the request
    // still waiting for it is answered cancelled.
    requests.erase(id);
  } else if (requests.contains(id)) {
    // Some other status, such as progress, arrived while the user has yet to answer. The flags are
    // set back to waiting so the open question stays visible.
    set_waiting(message);
  }
  context.upserts.push_back(std::move(message));
  return true;
}

Result<GoesOn> permission_request(TranslationContext& context, const json& params) {
  Session& session = context.session;
  // With no turn running there is nothing to approve, so the agent gets "cancelled" at once and no
  // tool message appears.
  if (!std::holds_alternative<agent_state::Running>(session.agent_state)) {
    context.reply = AgentAnswer::result(cancelled_outcome());
    return false;
  }
  const json& options = json_member(params, "options");
  if (!options.is_array()) return Error("ACP requested permission without options.");
  // The user is offered a one-time yes or no, so both must exist. This is checked before any state
  // changes, and a refusal leaves no trace in the thread.
  if (!offers_choice(options, "allow_once") || !offers_choice(options, "reject_once")) {
    context.reply = AgentAnswer::error(agent_error_object(-32602, "Tidewharf requires one-time Allow and Reject choices."));
    return false;
  }
  const json& payload = json_member(params, "toolCall");
  const json& tool_call_id = json_member(payload, "toolCallId");
  // A second request would replace the stored sender and leave the first one without its answer.
  // The lookup uses toolCallId while tool_call stores under the converted message's ID, so the two
  // must stay equal.
  if (tool_call_id.is_string() && open_permissions(session).contains(tool_call_id.get<std::string>())) {
    context.reply =
        AgentAnswer::error(agent_error_object(-32602, "This tool already has an unanswered permission request."));
    return false;
  }
  // The tool message ends the current text: a later chunk without an ID starts a new message below
  // it.
  acp_protocol(session).streaming_message_id.reset();
  return tool_call(context, payload, false, true);
}

// Adds one chunk of text or one image to a message, or starts that message. The chunk's content is
// checked first, then the target ID is chosen, and only then is anything queued.
Result<GoesOn> message_piece(TranslationContext& context, const json& update, Role role) {
  Session& session = context.session;
  const json& content = json_member(update, "content");
  std::optional<std::string> text;
  std::optional<Image> image;
  if (has_text(content, "type", "text")) {
    text = string_member(content, "text");
    if (!text) return Error("ACP returned a text chunk without text.");
  } else if (has_text(content, "type", "image")) {
    auto data = string_member(content, "data");
    if (!data) return Error("ACP returned an image without Base64 data.");
    auto url = decode_image_attachment(*data);
    if (!url) return std::move(url).error();
    image = Image{"", std::move(*url)};
  } else {
    // Content of another type shows nothing, but still separates the text before it from the text
    // after it.
    acp_protocol(session).streaming_message_id.reset();
    return false;
  }

  const json& message_id = json_member(update, "messageId");
  // Null is allowed and means that the chunk carries no ID; an empty string or another type is an
  // error.
  if (!message_id.is_null() && !(message_id.is_string() && !message_id.get_ref<const std::string&>().empty())) {
    return Error("ACP returned an invalid message ID.");
  }
  const json& messages = thread_messages_of(context);
  const std::string_view role_text = role_name(role);
  std::optional<std::string>& streaming = acp_protocol(session).streaming_message_id;
  std::string id;
  // An ID from the agent wins and ends the unnamed stream. Otherwise the chunk joins the streamed
  // message if that still exists with the same role; a user chunk after an assistant stream thus
  // gets a fresh random ID.
  if (message_id.is_string()) {
    streaming.reset();
    id = message_id.get<std::string>();
  } else if (const json* streamed = streaming ? find_message(messages, *streaming) : nullptr;
             streamed != nullptr && has_text(*streamed, "role", role_text)) {
    id = *streaming;
  } else {
    id = random_uuid();
  }
  // Leaves before `streaming` is set, so an ID generated for an empty chunk is not remembered for
  // a message that was never made.
  if (text && text->empty()) return false;
  if (message_id.is_null()) streaming = id;

  const std::string pointer = thread_pointer(context.thread_id);
  if (auto index = find_message_index(messages, id)) {
    const json& found = messages[*index];
    // An ID may name a tool or the other role's text; appending there would mix contents.
    if (!has_text(found, "type", "text") || !has_text(found, "role", role_text)) {
      return Error("ACP reused a message ID for different content.");
    }
    const std::string path = pointer + "/messages/" + std::to_string(*index);
    if (text) {
      // Appends only the new piece, so a long answer is not sent again in full for each chunk.
      context.pending_patch.push_back(append_op(path + "/text", std::move(*text)));
    } else {
      // The "-" in a JSON Patch path stands for the position after the last array element.
      context.pending_patch.push_back(add_op(path + "/images/-", json{{"name", image->name}, {"src", image->src}}));
    }
  } else {
    std::vector<Image> images;
    if (image) images.push_back(std::move(*image));
    // The first piece creates the message; for an image the text starts empty, so that later text
    // chunks have something to append to.
    context.upserts.push_back(
        message_to_value(Message{id, role, std::nullopt, TextMessage{text.value_or(""), std::move(images)}}));
  }
  // Skipped when the flag is already set, to save an operation per chunk, and while the agent is
  // still starting, when assistant text does not count as news.
  if (role == Role::Assistant && !is_true(session.document, "unread") && is_idle_or_later(session)) {
    context.pending_patch.push_back(replace_op("/unread", true));
  }
  return true;
}

// Ties an ACP option category to the thread member for its current value and to the document
// pointer for its list of choices.
struct OptionRow {
  std::string_view category;
  std::string_view thread_key;
  std::string_view document_key;
};

constexpr OptionRow kOptionRows[] = {{"model", "model", "/available_models"},
                                     {"thought_level", "effort", "/available_efforts"}};

// Replaces the model and effort settings as a whole, so the update must list the options in full:
// a category it lacks is reset to null with an empty list of choices.
Result<GoesOn> configuration_options(TranslationContext& context, const json& update) {
  const json& options = json_member(update, "configOptions");
  if (!options.is_array()) return Error("ACP did not return its configuration options.");
  const std::string pointer = thread_pointer(context.thread_id);
  for (const OptionRow& row : kOptionRows) {
    const json* option = nullptr;
    // The first option of the category counts; further ones are ignored.
    for (const json& candidate : options) {
      if (has_text(candidate, "category", row.category)) {
        option = &candidate;
        break;
      }
    }
    json current = nullptr;
    json values = json::array();
    if (option != nullptr) {
      current = json_member(*option, "currentValue");
      if (!has_text(*option, "type", "select") || !current.is_string()) {
        return Error("ACP returned an invalid " + std::string(row.category) + " selection.");
      }
      const json& choices = json_member(*option, "options");
      if (!choices.is_array()) return Error("ACP returned a selection without choices.");
      for (const json& entry : choices) {
        const json& group = json_member(entry, "options");
        // Choices may be flat or grouped. A group's own `options` are walked, while a flat entry
        // is wrapped as a list of one: [{value: a}, {options: [{value: b}, {value: c}]}] yields a,
        // b, c.
        for (const json& choice : group.is_array() ? group : json::array({entry})) {
          const json& value = json_member(choice, "value");
          if (!value.is_string()) return Error("ACP returned a choice without its value.");
          values.push_back(value);
        }
      }
    }
    context.pending_patch.push_back(replace_op(pointer + "/" + std::string(row.thread_key), std::move(current)));
    context.pending_patch.push_back(replace_op(std::string(row.document_key), std::move(values)));
  }
  if (agent_traits(context.session.agent).approval_mode_in_options) {
    // Stays null for a mode other than "default" or "yolo", and when no option has the ID "mode",
    // so an unknown mode is not shown as manual or auto.
    json mode = nullptr;
    for (const json& option : options) {
      if (!has_text(option, "id", "mode")) continue;
      if (has_text(option, "currentValue", "default")) mode = "manual";
      if (has_text(option, "currentValue", "yolo")) mode = "auto";
      break;
    }
    context.pending_patch.push_back(replace_op("/approval_mode", std::move(mode)));
  }
  return true;
}

Result<GoesOn> command_list(TranslationContext& context, const json& update) {
  // Works on a copy that starts from the known commands: new names are added at the end, while
  // known ones keep their place and description and are not removed. With a, b known and b, c
  // offered the result is a, b, c.
  json commands = json_member(context.session.document, "available_commands");
  if (!commands.is_array()) commands = json::array();
  const json& offered = json_member(update, "availableCommands");
  if (!offered.is_array()) return Error("ACP returned invalid commands.");
  for (const json& command : offered) {
    const json& name = json_member(command, "name");
    if (!name.is_string()) return Error("ACP returned a command without a name.");
    bool known = false;
    // `commands` grows inside the outer loop, so a name offered twice in one update is added once.
    for (const json& entry : commands) known = known || json_member(entry, "name") == name;
    if (known) continue;
    commands.push_back(json{{"name", name}, {"description", text_or_null(json_member(command, "description"))}});
  }
  context.pending_patch.push_back(replace_op("/available_commands", std::move(commands)));
  return true;
}

Result<GoesOn> context_usage(TranslationContext& context, const json& update) {
  auto used = read_count(json_member(update, "used"));
  auto size = read_count(json_member(update, "size"));
  // Both counts are checked before either is queued, so the tokens and the limit change together.
  if (!used || !size) return Error("ACP returned invalid context usage.");
  const std::string pointer = thread_pointer(context.thread_id);
  context.pending_patch.push_back(replace_op(pointer + "/context_tokens", *used));
  context.pending_patch.push_back(replace_op(pointer + "/context_limit", *size));
  return true;
}

Result<GoesOn> title(TranslationContext& context, const json& update) {
  const json& text = json_member(update, "title");
  // A blank or missing title leaves the current one in place and is no error.
  if (text.is_string() && !trim_unicode_space(text.get_ref<const std::string&>()).empty()) {
    context.pending_patch.push_back(replace_op("/title", title_value(text)));
  }
  return true;
}

Result<GoesOn> session_update(TranslationContext& context, const json& update) {
  const json& kind = json_member(update, "sessionUpdate");
  if (!kind.is_string()) return Error("ACP returned an update without its type.");
  Session& session = context.session;
  if (kind == "tool_call") {
    // Only a new tool call ends the text stream. A tool_call_update changes a message already in
    // the thread, so text chunks around it go on in the same message.
    acp_protocol(session).streaming_message_id.reset();
    return tool_call(context, update, false, false);
  }
  if (kind == "tool_call_update") return tool_call(context, update, true, false);
  if (kind == "user_message_chunk") return message_piece(context, update, Role::User);
  if (kind == "agent_message_chunk") return message_piece(context, update, Role::Assistant);
  // Thoughts are not shown, yet they separate the text before and after them into two messages.
  if (kind == "agent_thought_chunk") {
    acp_protocol(session).streaming_message_id.reset();
    return true;
  }
  if (kind == "config_option_update") return configuration_options(context, update);
  if (kind == "available_commands_update") return command_list(context, update);
  if (kind == "usage_update") return context_usage(context, update);
  if (kind == "session_info_update") return title(context, update);
  // Update kinds not handled above are accepted without a change, so an agent that sends more of
  // them does not fail.
  return true;
}

}  // namespace

Result<GoesOn> translate_acp_message(TranslationContext& context) {
  const json& message = context.message;
  const bool is_request = message.is_object() && message.contains("id");
  const bool asks_permission = is_request && has_text(message, "method", "session/request_permission");
  // A request needs an answer or the agent would keep waiting, so an unknown one gets error
  // -32601, the JSON-RPC code for an unknown method. Unknown notifications are simply dropped
  // below.
  if (is_request && !asks_permission) {
    context.reply = AgentAnswer::error(agent_error_object(-32601, "This ACP request is not supported yet."));
    return false;
  }
  if (!is_request && !has_text(message, "method", "session/update")) return false;
  const json& params = json_member(message, "params");
  if (!has_text(params, "sessionId", context.session.conversation_id) || !context.is_main_thread) {
    return Error("ACP returned content for another session.");
  }
  // Handlers reach the thread through thread_messages_of, which expects it to exist, so this check
  // has to come first.
  if (!has_thread(context.session, context.thread_id)) return Error("ACP returned content before its session opened.");

  auto goes_on = asks_permission ? permission_request(context, params)
                                 : session_update(context, json_member(params, "update"));
  // An error or a false ends the translation here, and nothing is published.
  if (!goes_on || !*goes_on) return goes_on;
  // With no upserts the operations are published right away, and the exchange empties the list so
  // they cannot be applied twice. When there are upserts, both stay in the context for the caller.
  if (context.upserts.empty() && !context.pending_patch.empty()) {
    auto published = publish_patch(context.session, std::exchange(context.pending_patch, {}));
    if (!published) return std::move(published).error();
  }
  return true;
}

}  // namespace tidewharf
