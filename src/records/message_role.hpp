#pragma once
// Who wrote a message.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

enum class Role { User, Assistant };

// "user" or "assistant".
constexpr std::string_view role_name(Role role) noexcept { return role == Role::User ? "user" : "assistant"; }

inline void to_json(nlohmann::json& out, Role role) { out = role_name(role); }

}  // namespace tidewharf
