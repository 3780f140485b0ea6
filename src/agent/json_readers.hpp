#pragma once
// Strict readers of agent JSON: an absent member reads as null and type
// tests are exact.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// The member, or null when the value is not an object or lacks it.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);

// The member when it is a string.
std::optional<std::string> string_member(const nlohmann::json& value, std::string_view key);

// The session capability `name` that an ACP agent announced in its handshake
// result (agentCapabilities.sessionCapabilities.<name>); null when absent.
const nlohmann::json& session_capability(const nlohmann::json& handshake, std::string_view name);

// The value of the first key whose value is a string with something other
// than blanks in it, untrimmed.
std::optional<std::string> first_nonblank_string(const nlohmann::json& object,
                                                 std::initializer_list<std::string_view> keys);

// A path as the UTF-8 text that agents receive in JSON.
Result<std::string> path_text(const std::filesystem::path& path);

}  // namespace tidewharf
