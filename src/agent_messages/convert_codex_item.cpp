/*
 * Turns one Codex conversation item into the messages shown for it, either none or one.
 * convert_codex_item checks id and type, then sends user messages and hook prompts to their own
 * functions, builds agent text and plans itself, and leaves the rest to tool_item. That sets the
 * fields tools share and lets a branch or helper for the type fill in the rest, sometimes
 * replacing the name or flags set earlier. An empty list means there is nothing to show, while an
 * Error means the item is malformed.
 */
#include "agent_messages/convert_codex_item.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/normalize_file_changes.hpp"
#include "agent_messages/pretty_json.hpp"
#include "platform/file_links.hpp"
#include "records/message.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using Messages = std::vector<json>;

Error codex_error(const char* sentence) { return Error(sentence); }

// The separator goes only between pieces, so one piece comes back unchanged and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// The last component of a path, whichever separator the host or Codex used.
std::string file_name_of(const std::string& path) {
  // Searching for both separators at once finds the later one: "C:\pics\a.png" and "/pics/a.png"
  // both give "a.png". A text without a separator is returned whole.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Gathers text, skill and mention names into one text and images into a list. A known element type
// that lacks its field fails the whole item, whereas an element of an unknown type is passed over.
Result<Messages> user_message(const json& item, std::string id) {
  const json& content = json_member(item, "content");
  if (!content.is_array()) return codex_error("The user message has no content array.");
  std::vector<std::string> pieces;
  std::vector<Image> images;
  for (const json& element : content) {
    const json& type = json_member(element, "type");
    if (!type.is_string()) return codex_error("Codex returned user-message content without its type.");
    if (type == "text") {
      auto text = as_text(json_member(element, "text"));
      if (!text) return codex_error("The user message contains invalid text.");
      pieces.push_back(std::move(*text));
    } else if (type == "image") {
      // Tested before the url, so an image that carries a file id is skipped and may lack a url
      // without causing an error.
      if (json_member(element, "fileId").is_string()) continue;
      auto url = as_text(json_member(element, "url"));
      if (!url) return codex_error("Codex returned an image reference without image data.");
      // Only inline image data is kept; any other url is dropped without an error.
      if (url->starts_with("data:image/")) images.push_back(Image{"Image", std::move(*url)});
    } else if (type == "skill" || type == "mention") {
      auto name = as_text(json_member(element, "name"));
      if (!name) return codex_error("Codex returned a reference without a name.");
      pieces.push_back(std::move(*name));
    } else if (type == "localImage") {
      auto path = as_text(json_member(element, "path"));
      if (!path) return codex_error("Codex returned an image without a path.");
      if (!platform::is_absolute_path_text(*path)) return codex_error("Codex returned a relative image path.");
      // The image's data is read through Codex once the message is shown.
      images.push_back(Image{file_name_of(*path), ""});
    }
  }
  // Content made up only of skipped elements, or an empty array, shows no message at all.
  if (pieces.empty() && images.empty()) return Messages{};
  TextMessage text;
  if (!pieces.empty()) text.text = join(pieces, "\n\n");
  text.images = std::move(images);
  return Messages{message_to_value(Message{std::move(id), Role::User, std::nullopt, std::move(text)})};
}

// Shown in the user's role. Unlike user_message, an empty list of fragments still gives a message,
// with empty text.
Result<Messages> hook_prompt(const json& item, std::string id) {
  const json& fragments = json_member(item, "fragments");
  if (!fragments.is_array()) return codex_error("Codex returned a hook prompt without its fragments.");
  std::vector<std::string> pieces;
  for (const json& fragment : fragments) {
    auto text = as_text(json_member(fragment, "text"));
    if (!text) return codex_error("Codex returned a hook prompt with invalid text.");
    pieces.push_back(std::move(*text));
  }
  return Messages{message_to_value(Message{std::move(id), Role::User, std::nullopt, TextMessage{join(pieces, "\n\n"), {}}})};
}

// Completed is the fallback, so an item without a status, or with one not listed here, counts as
// finished. Comparing a null or non-string status with these texts is simply false.
ToolFlags codex_flags_of(const json& status) {
  if (status == "inProgress") return ToolFlags::of(ToolStatus::Running);
  if (status == "declined") return ToolFlags::of(ToolStatus::Rejected);
  if (status == "canceled" || status == "cancelled") return ToolFlags::of(ToolStatus::Cancelled);
  if (status == "failed") return ToolFlags::of(ToolStatus::Failed);
  return ToolFlags::of(ToolStatus::Completed);
}

// A tool that ran to its end but reported a failure shows as failed; one the
// user declined or that was cancelled keeps that.
void mark_failed_unless_refused(ToolMessage& tool) {
  if (tool.flags.rejected || tool.flags.cancelled) return;
  // Replaces the flags as a whole, so a tool still marked running stops being so once a failure is
  // known.
  tool.flags = ToolFlags::of(ToolStatus::Failed);
}

// Null stays an unset field instead of showing as the text "null".
Result<std::optional<std::string>> pretty_if_present(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = to_pretty_json(value);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

// The detail comes from the action where it has one, and otherwise from the item's own query.
// Results are attached whatever the action was.
Result<void> web_search(const json& item, ToolMessage& tool) {
  tool.name = ToolName::Kind::Search;
  const json& action = json_member(item, "action");
  const json& action_type = json_member(action, "type");
  if (action_type == "search") {
    // An empty list of queries falls through to the single query, just as a missing list does.
    const json& queries = json_member(action, "queries");
    if (queries.is_array() && !queries.empty()) {
      std::vector<std::string> lines;
      for (const json& query : queries) {
        if (!query.is_string()) return codex_error("Codex returned an invalid search query.");
        lines.push_back(query.get<std::string>());
      }
      tool.detail = join(lines, "\n");
    } else {
      tool.detail = as_text(json_member(action, "query"));
    }
  } else if (action_type == "findInPage") {
    std::vector<std::string> lines;
    // The order is fixed, pattern above url, and either may be missing: with only a pattern, the
    // detail is that one line.
    for (const char* key : {"pattern", "url"}) {
      if (auto text = as_text(json_member(action, key))) lines.push_back(std::move(*text));
    }
    if (!lines.empty()) tool.detail = join(lines, "\n");
  } else if (action_type == "openPage") {
    // Opening a page replaces the Search name set at the top.
    tool.name = ToolName::Kind::Fetch;
    tool.detail = as_text(json_member(action, "url"));
  }
  // Also covers a missing or unknown action type, for which none of the branches above set a
  // detail.
  if (!tool.detail) tool.detail = as_text(json_member(item, "query"));
  auto output = pretty_if_present(json_member(item, "results"));
  if (!output) return std::move(output).error();
  tool.output = std::move(*output);
  return {};
}

Result<void> file_change(const json& item, ToolMessage& tool) {
  tool.name = ToolName::Kind::Patch;
  const json& changes = json_member(item, "changes");
  if (!changes.is_array()) return codex_error("Codex returned invalid file changes.");
  for (const json& entry : changes) {
    auto change = codex_file_change(entry);
    // One malformed entry fails the whole item, while an entry that yields no change is just left
    // out.
    if (!change) return std::move(change).error();
    if (*change) tool.changes.push_back(std::move(**change));
  }
  return {};
}

// An MCP or dynamic tool: its arguments, its result and whether it failed.
Result<void> called_tool(const json& item, ToolMessage& tool, std::string_view result_key) {
  if (const json* arguments = find_member(item, "arguments")) {
    auto detail = to_pretty_json(*arguments);
    if (!detail) return std::move(detail).error();
    tool.detail = std::move(*detail);
  }
  auto output = pretty_if_present(json_member(item, result_key));
  if (!output) return std::move(output).error();
  tool.output = std::move(*output);
  // Without an error object the inner lookup gives null, so no message is found and the error
  // stays unset.
  tool.error = as_text(json_member(json_member(item, "error"), "message"));
  // Only a literal false counts as failure; a missing "success" does not. A tool with status
  // "completed" and an error message becomes failed, while a "declined" one stays rejected and
  // still carries the message.
  if (json_member(item, "success") == json(false) || tool.error) mark_failed_unless_refused(tool);
  return {};
}

// Output is required here, unlike the results of the other tools. A string is taken as it is and
// an array becomes indented JSON; an object, number or null is an error.
Result<void> function_output(const json& item, ToolMessage& tool) {
  const json* output = find_member(item, "output");
  if (output == nullptr) return codex_error("Codex returned a tool result without its output.");
  if (output->is_string()) {
    tool.output = output->get<std::string>();
  } else if (output->is_array()) {
    auto text = to_pretty_json(*output);
    if (!text) return std::move(text).error();
    tool.output = std::move(*text);
  } else {
    return codex_error("Codex returned invalid tool result content.");
  }
  return {};
}

Result<Messages> tool_item(const json& item, const std::string& type, std::string id) {
  ToolMessage tool;
  // Flags and name are set before the branches below, because some of them replace the name and
  // mark_failed_unless_refused reads the flags.
  tool.flags = codex_flags_of(json_member(item, "status"));
  tool.name = codex_tool_name(item);
  if (auto duration = read_count(json_member(item, "durationMs"))) tool.duration_ms = *duration;
  if (const json& exit_code = json_member(item, "exitCode"); exit_code.is_number_integer()) {
    // The range is tested in the number's own signedness, before narrowing. An unsigned 4294967295
    // is above 2147483647, so the exit code stays unset instead of wrapping to -1.
    const bool fits = exit_code.is_number_unsigned()
                          ? exit_code.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int32_t>::max())
                          : exit_code.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                exit_code.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (fits) tool.exit_code = static_cast<std::int32_t>(exit_code.get<std::int64_t>());
  }
  // Branches that cannot fail leave this untouched, and the check after the chain then lets them
  // through.
  Result<void> filled;
  if (type == "webSearch") {
    filled = web_search(item, tool);
  } else if (type == "imageView") {
    tool.name = ToolName::Kind::Read;
    tool.file_path = as_text(json_member(item, "path"));
  } else if (type == "fileChange") {
    filled = file_change(item, tool);
  } else if (type == "mcpToolCall") {
    // MCP and dynamic tools differ only in the key that holds their result.
    filled = called_tool(item, tool, "result");
  } else if (type == "dynamicToolCall") {
    filled = called_tool(item, tool, "contentItems");
  } else if (type == "commandExecution") {
    tool.name = ToolName::Kind::Command;
    tool.command = as_text(json_member(item, "command"));
    tool.output = as_text(json_member(item, "aggregatedOutput"));
    // Status "completed" with exit code 1 shows as failed. Without an exit code, the status alone
    // decides.
    if (tool.exit_code && *tool.exit_code != 0) mark_failed_unless_refused(tool);
  } else if (type == "contextCompaction") {
    tool.name = ToolName::Kind::Compact;
  } else if (type == "functionCallOutput") {
    filled = function_output(item, tool);
  } else {
    // Collaboration calls and item types we do not know show no tool.
    return Messages{};
  }
  if (!filled) return std::move(filled).error();
  return Messages{message_to_value(Message{std::move(id), Role::Assistant, std::nullopt, std::move(tool)})};
}

}  // namespace

Result<Messages> convert_codex_item(const json& item) {
  auto id = as_text(json_member(item, "id"));
  if (!id) return codex_error("The agent's conversation item has no ID.");
  auto type = as_text(json_member(item, "type"));
  if (!type) return codex_error("The agent's conversation item has no type.");
  if (*type == "userMessage") return user_message(item, std::move(*id));
  if (*type == "hookPrompt") return hook_prompt(item, std::move(*id));
  // Reasoning shows nothing, but it comes after the id and type checks, so an item lacking either
  // is still an error.
  if (*type == "reasoning") return Messages{};
  if (*type == "agentMessage" || *type == "plan") {
    auto text = as_text(json_member(item, "text"));
    if (!text) return codex_error("The assistant message contains invalid text.");
    return Messages{
        message_to_value(Message{std::move(*id), Role::Assistant, std::nullopt, TextMessage{std::move(*text), {}}})};
  }
  // Every type not handled above ends here, including unknown ones, for which tool_item returns an
  // empty list.
  return tool_item(item, *type, std::move(*id));
}

}  // namespace tidewharf
