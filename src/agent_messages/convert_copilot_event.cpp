/*
 * Turns one Copilot event into serialized messages, failing with one sentence when a needed id or
 * tool name is missing. Compaction events leave first, through their own builder. A user or
 * assistant message adds its text and then falls through to the loop over tool requests, while a
 * tool start returns before that loop. Requested and started tools share one builder that takes
 * the message id from the tool call, so both events of one call carry the same id.
 */
#include "agent_messages/convert_copilot_event.hpp"

#include <optional>
#include <string>
#include <utility>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/image_attachment.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/pretty_json.hpp"
#include "records/message.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Attachments that image_from_data declines are skipped without an error; the others keep their
// order.
std::vector<Image> attached_images(const json& data) {
  std::vector<Image> images;
  const json& attachments = json_member(data, "attachments");
  if (!attachments.is_array()) return images;
  for (const json& attachment : attachments) {
    if (auto image = image_from_data(attachment)) images.push_back(std::move(*image));
  }
  return images;
}

// `started` changes nothing but the running flag: a tool that was merely requested is not shown as
// running.
Result<json> tool_request_message(const json& request, bool started) {
  auto id = string_member(request, "toolCallId");
  if (!id) return Error("Copilot returned a tool without its ID.");
  auto tool = string_member(request, "toolName");
  if (!tool) tool = string_member(request, "name");
  if (!tool) return Error("Copilot returned a tool without its name.");

  const json& arguments = json_member(request, "arguments");
  ToolMessage message;
  message.name = copilot_tool_name(*tool);
  // The kind must be known before this line, since only command tools get `command`. For other
  // tools an argument of that name shows up in the detail alone.
  if (message.name.kind() == ToolName::Kind::Command) message.command = string_member(arguments, "command");
  message.file_path = string_member(arguments, "path");
  auto detail = to_pretty_json(arguments);
  if (!detail) return std::move(detail).error();
  message.detail = std::move(*detail);
  message.flags.running = started;
  return message_to_value(Message{std::move(*id), Role::Assistant, std::nullopt, std::move(message)});
}

Result<std::vector<json>> compaction_message(const json& event, const json& data, bool completes) {
  std::optional<std::string> id = string_member(data, "compactionAttemptId");
  // An empty attempt id counts as missing; otherwise unrelated compactions would share the empty
  // id.
  if (id && id->empty()) id.reset();
  if (!id) {
    // A start without an attempt id shows nothing: its completion would fall back to its own event
    // id, and the running message could not be matched with it.
    if (!completes) return std::vector<json>{};
    id = string_member(event, "id");
    if (!id) return Error("Copilot returned compaction without an ID.");
  }
  ToolMessage tool;
  tool.name = ToolName::Kind::Compact;
  // Exactly one of the four flags is set. Success is tested before the outcome, and a completion
  // that reports neither success nor "cancelled" counts as failed.
  if (!completes) {
    tool.flags.running = true;
  } else if (is_true(data, "success")) {
    tool.flags.completed = true;
  } else if (has_text(data, "outcome", "cancelled")) {
    tool.flags.cancelled = true;
  } else {
    tool.flags.failed = true;
  }
  tool.error = string_member(data, "error");
  tool.output = string_member(data, "summaryContent");
  if (auto duration = read_count(json_member(json_member(data, "summarizerProgress"), "durationMs"))) {
    tool.duration_ms = *duration;
  }
  return std::vector<json>{message_to_value(Message{std::move(*id), Role::Assistant, std::nullopt, std::move(tool)})};
}

}  // namespace

Result<std::vector<json>> convert_copilot_event(const json& event) {
  const json& type = json_member(event, "type");
  const json& data = json_member(event, "data");
  if (type == "session.compaction_start" || type == "session.compaction_complete") {
    return compaction_message(event, data, type == "session.compaction_complete");
  }

  std::vector<json> messages;
  if (type == "user.message" || type == "assistant.message") {
    auto id = string_member(data, "messageId");
    if (!id) id = string_member(event, "id");
    if (!id) return Error("Copilot returned a message without its ID.");
    auto text = string_member(data, "content");
    if (type == "user.message") {
      // A user message is kept even without text, so one that holds only images still appears.
      messages.push_back(message_to_value(Message{std::move(*id), Role::User, std::nullopt,
                                                  TextMessage{text.value_or(""), attached_images(data)}}));
    } else if (text && !text->empty()) {
      messages.push_back(message_to_value(
          Message{std::move(*id), Role::Assistant, std::nullopt, TextMessage{std::move(text), attached_images(data)}}));
    }
  }

  if (type == "tool.execution_start") {
    auto tool = tool_request_message(data, true);
    if (!tool) return std::move(tool).error();
    messages.push_back(std::move(*tool));
    return messages;
  }
  // Text plus two requests gives three messages. One malformed request fails the whole event,
  // including the text already collected.
  const json& requests = json_member(data, "toolRequests");
  if (requests.is_array()) {
    for (const json& request : requests) {
      auto tool = tool_request_message(request, false);
      if (!tool) return std::move(tool).error();
      messages.push_back(std::move(*tool));
    }
  }
  return messages;
}

}  // namespace tidewharf
