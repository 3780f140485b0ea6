/*
 * Turns one ACP tool call into a single assistant tool message, or into an error at the first
 * malformed part it meets. convert_acp_tool_call reads id, name, status and input, then walks the
 * content, where file changes collect on the tool and text blocks become its output. flags_of maps
 * the status, and shown_value renders raw input and output when they are needed as text.
 */
#include "agent_messages/convert_acp_tool_call.hpp"

#include <optional>
#include <string>
#include <utility>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/normalize_file_changes.hpp"
#include "agent_messages/pretty_json.hpp"
#include "records/message.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Absent or null is none, a string is itself, anything else reads as indented JSON.
Result<std::optional<std::string>> shown_value(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  auto pretty = to_pretty_json(value);
  if (!pretty) return std::move(pretty).error();
  return std::optional<std::string>(std::move(*pretty));
}

Result<ToolFlags> flags_of(const json& status) {
  ToolFlags flags;
  // A missing or non-string status is treated like "pending": the flags keep their defaults.
  if (!status.is_string() || status == "pending") return flags;
  if (status == "in_progress") {
    flags.running = true;
  } else if (status == "completed") {
    flags.completed = true;
  } else if (status == "failed") {
    flags.failed = true;
  } else {
    // A cancelled call is not one of the agent's statuses; taking it as
    // cancelled would hide a dialect we do not speak.
    return Error("ACP returned an unknown tool status.");
  }
  return flags;
}

}  // namespace

Result<std::vector<json>> convert_acp_tool_call(const json& tool_call) {
  auto id = string_member(tool_call, "toolCallId");
  if (!id || id->empty()) return Error("ACP returned a tool without its ID.");
  ToolMessage tool;
  tool.name = acp_tool_name(tool_call);
  auto flags = flags_of(json_member(tool_call, "status"));
  if (!flags) return std::move(flags).error();
  tool.flags = *flags;

  auto input = shown_value(json_member(tool_call, "rawInput"));
  if (!input) return std::move(input).error();

  const json& content = json_member(tool_call, "content");
  if (!content.is_null() && !content.is_array()) return Error("ACP returned invalid tool content.");
  std::optional<std::string> texts;
  if (content.is_array()) {
    for (const json& element : content) {
      auto change = acp_file_change(element);
      // Two layers: an error stops the whole conversion, while an empty optional only means that
      // this element is no file change.
      if (!change) return std::move(change).error();
      if (*change) tool.changes.push_back(std::move(**change));
      const json& inner = json_member(element, "content");
      if (has_text(element, "type", "content") && has_text(inner, "type", "text")) {
        auto text = string_member(inner, "text");
        if (!text) return Error("ACP returned tool text without text.");
        // Blocks "a" and "b" give "a", a newline, then "b".
        texts = texts ? *texts + "\n" + *text : *text;
      }
    }
  }
  // Presence decides, not length: a single empty text block still counts as output and keeps
  // rawOutput from being used.
  if (texts) {
    tool.output = std::move(texts);
  } else {
    auto output = shown_value(json_member(tool_call, "rawOutput"));
    if (!output) return std::move(output).error();
    tool.output = std::move(*output);
  }
  if (tool.name.kind() == ToolName::Kind::Command) tool.command = *input;
  const json& locations = json_member(tool_call, "locations");
  if (locations.is_array() && !locations.empty()) tool.file_path = string_member(locations.front(), "path");
  // The title stands in only when rawInput is absent or null; an empty string as input is kept as
  // the detail.
  tool.detail = *input ? *input : string_member(tool_call, "title");
  return std::vector<json>{message_to_value(Message{std::move(*id), Role::Assistant, std::nullopt, std::move(tool)})};
}

}  // namespace tidewharf
