/*
 * Lays fixed values over a copy of the user's sandbox object, once the directory, the mode and the
 * agent kind have passed their checks. Nested objects are copied out, changed and moved back into
 * their parent, innermost first, so members not named here survive.
 */
#include "agent/copilot_sandbox_settings.hpp"

#include <algorithm>

#include "agent/agent_traits.hpp"
#include "platform/path_text.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

// Replaces a value of any other type, since writing a member by key into a string or a number
// would throw.
json object_or_empty(const json& value) { return value.is_object() ? value : json::object(); }

// The existing list with the path appended unless it is there already.
json with_path(const json& existing, const std::string& path) {
  json list = existing.is_array() ? existing : json::array();
  // Entries are compared as exact strings: adding `/work` to ["/work"] changes nothing, while
  // ["/work/"] grows to two entries.
  if (std::find(list.begin(), list.end(), json(path)) == list.end()) list.push_back(path);
  return list;
}

}  // namespace

Result<json> build_sandbox_settings(Agent agent, const json& user_settings,
                                    const std::filesystem::path& working_directory, std::string_view approval_mode) {
  if (!working_directory.is_absolute()) return Error("The sandbox working directory must be absolute.");
  if (approval_mode != "manual" && approval_mode != "auto") {
    return Error("The approval mode must be manual or auto.");
  }
  if (!agent_traits(agent).takes_sandbox_settings) return Error("This agent does not support building sandbox settings.");
  auto directory = platform::working_directory_text(working_directory);
  if (!directory) return std::move(directory).error();

  json sandbox = object_or_empty(json_member(json_member(json_member(user_settings, "settings"), "sandbox"), "value"));
  sandbox["enabled"] = true;
  sandbox["allowBypass"] = true;
  sandbox["addCurrentWorkingDirectory"] = false;
  sandbox["allowDevToolAccess"] = false;
  sandbox["sandboxMcpServers"] = true;
  sandbox["sandboxLspServers"] = true;

  json policy = object_or_empty(json_member(sandbox, "userPolicy"));
  json filesystem = object_or_empty(json_member(policy, "filesystem"));
  filesystem["readonlyPaths"] = with_path(json_member(filesystem, "readonlyPaths"), *directory);
  // In manual mode the directory is not added here, but a `readwritePaths` list that the user set
  // stays as it was.
  if (approval_mode == "auto") {
    filesystem["readwritePaths"] = with_path(json_member(filesystem, "readwritePaths"), *directory);
  }
  json network = object_or_empty(json_member(policy, "network"));
  network["allowOutbound"] = true;
  policy["filesystem"] = std::move(filesystem);
  policy["network"] = std::move(network);
  sandbox["userPolicy"] = std::move(policy);
  return sandbox;
}

}  // namespace tidewharf
