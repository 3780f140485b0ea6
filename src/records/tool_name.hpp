#pragma once
// ToolName: the kind of tool a tool message shows: eight fixed kinds, or an
// agent's own tool that has none of them, carried by its name.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

class ToolName {
 public:
  enum class Kind { Read, Patch, Delete, Move, Search, Command, Fetch, Compact, Other };

  // A fixed kind; `Kind::Other` without a name is the agent tool named "".
  ToolName(Kind kind) : kind_(kind) {}  // NOLINT(google-explicit-constructor)
  static ToolName other(std::string name);

  Kind kind() const noexcept { return kind_; }
  // The agent's own tool name; empty for the fixed kinds.
  const std::string& other_name() const noexcept { return other_name_; }

  friend bool operator==(const ToolName&, const ToolName&) = default;

 private:
  Kind kind_;
  std::string other_name_;
};

// "read", "patch", ... for the fixed kinds; {"other": name} for an agent's own tool.
void to_json(nlohmann::json& out, const ToolName& name);

}  // namespace tidewharf
