/*
 * Sorts the tool names of four agents into the fixed ToolName kinds and hands whole items to the
 * converter that the agent's dialect supplies. Two mappings take a bare name and go straight
 * through the shared table search; the Codex and ACP mappings take the JSON object, because there
 * the kind depends on more than one member. Nothing here keeps state between calls.
 */
#include "agent_messages/convert_conversation_item.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "agent_messages/message_dialect.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using Kind = ToolName::Kind;
using NameTable = std::initializer_list<std::pair<std::string_view, Kind>>;

// Scans the table from the top, so the first matching row wins. An unmatched name is copied, and
// the result doesn't depend on the caller's view.
ToolName look_up(NameTable table, std::string_view name) {
  for (const auto& [known, kind] : table) {
    if (known == name) return kind;
  }
  return ToolName::other(std::string(name));
}

std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

ToolName claude_tool_name(std::string_view name) {
  return look_up({{"Read", Kind::Read},
                  {"Edit", Kind::Patch},
                  {"Write", Kind::Patch},
                  {"NotebookEdit", Kind::Patch},
                  {"Grep", Kind::Search},
                  {"Glob", Kind::Search},
                  {"WebSearch", Kind::Search},
                  {"web_search", Kind::Search},
                  {"Bash", Kind::Command},
                  {"WebFetch", Kind::Fetch},
                  {"web_fetch", Kind::Fetch}},
                 name);
}

ToolName codex_tool_name(const json& item) {
  const json& type = json_member(item, "type");
  if (type == "imageView") return Kind::Read;
  if (type == "fileChange") return Kind::Patch;
  if (type == "commandExecution") return Kind::Command;
  if (type == "contextCompaction") return Kind::Compact;
  if (type == "webSearch") {
    // An action that is missing or of another type counts as a search.
    return has_text(json_member(item, "action"), "type", "openPage") ? Kind::Fetch : Kind::Search;
  }
  // A `tool` that isn't text is passed over, not an error: with `tool` 7 and `name` "lint" the
  // result is the agent's own tool "lint".
  for (const char* key : {"tool", "name"}) {
    if (const json& name = json_member(item, key); name.is_string()) return ToolName::other(name.get<std::string>());
  }
  return ToolName::other(text_or_empty(type));
}

ToolName copilot_tool_name(std::string_view name) {
  return look_up({{"view", Kind::Read},
                  {"read", Kind::Read},
                  {"edit", Kind::Patch},
                  {"write", Kind::Patch},
                  {"create", Kind::Patch},
                  {"apply_patch", Kind::Patch},
                  {"grep", Kind::Search},
                  {"glob", Kind::Search},
                  {"bash", Kind::Command},
                  {"shell", Kind::Command},
                  {"powershell", Kind::Command},
                  {"web_fetch", Kind::Fetch}},
                 name);
}

ToolName acp_tool_name(const json& tool_call) {
  const json& kind = json_member(tool_call, "kind");
  if (kind.is_string()) {
    ToolName name = look_up({{"read", Kind::Read},
                             {"edit", Kind::Patch},
                             {"delete", Kind::Delete},
                             {"move", Kind::Move},
                             {"search", Kind::Search},
                             {"execute", Kind::Command},
                             {"fetch", Kind::Fetch}},
                            kind.get_ref<const std::string&>());
    // Other means that no row matched. The unmatched kind text is then dropped, so a kind of
    // "think" with the title "Plan" is named "Plan".
    if (name.kind() != Kind::Other) return name;
  }
  // A title that is missing or not text leaves the name empty.
  return ToolName::other(text_or_empty(json_member(tool_call, "title")));
}

Result<std::vector<json>> convert_conversation_item(Agent agent, const json& item) {
  return message_dialect(agent).convert_item(item);
}

}  // namespace tidewharf
