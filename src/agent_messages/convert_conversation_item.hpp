#pragma once
// One conversation unit of an agent (a Claude Code record, a Codex item, a
// Copilot event, an ACP tool call) to the thread messages it stands for.
// Whole units only: the streamed changes of a message already shown are the
// live translators' business. Reads nothing but its input.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"
#include "records/tool_name.hpp"

namespace tidewharf {

// The serialized messages of `item` in the order the item presents them,
// possibly none; a malformed item is its one error sentence and no message.
Result<std::vector<nlohmann::json>> convert_conversation_item(Agent agent, const nlohmann::json& item);

// The tool kinds by the agents' own names, compared exactly. A name that
// none of the fixed kinds claims is the agent's own tool.
ToolName claude_tool_name(std::string_view name);
// A Codex item's `type`; "webSearch" is a fetch when its action opens a page.
// Tool items of no fixed kind are named by `tool`, else `name`, else `type`.
ToolName codex_tool_name(const nlohmann::json& item);
ToolName copilot_tool_name(std::string_view name);
// An ACP `kind`; any other or missing kind is named by the call's `title`.
ToolName acp_tool_name(const nlohmann::json& tool_call);

}  // namespace tidewharf
