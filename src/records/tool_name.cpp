/*
 * Makes named agent tools and writes a ToolName as JSON, a string for a fixed kind and an object
 * for Other, so an agent's tool called "read" stays distinct from Kind::Read.
 */
#include "records/tool_name.hpp"

namespace tidewharf {

ToolName ToolName::other(std::string name) {
  ToolName result(Kind::Other);
  result.other_name_ = std::move(name);
  return result;
}

void to_json(nlohmann::json& out, const ToolName& name) {
  // A kind without a case here would leave `out` unchanged.
  switch (name.kind()) {
    case ToolName::Kind::Read: out = "read"; return;
    case ToolName::Kind::Patch: out = "patch"; return;
    case ToolName::Kind::Delete: out = "delete"; return;
    case ToolName::Kind::Move: out = "move"; return;
    case ToolName::Kind::Search: out = "search"; return;
    case ToolName::Kind::Command: out = "command"; return;
    case ToolName::Kind::Fetch: out = "fetch"; return;
    case ToolName::Kind::Compact: out = "compact"; return;
    case ToolName::Kind::Other: out = nlohmann::json{{"other", name.other_name()}}; return;
  }
}

}  // namespace tidewharf
