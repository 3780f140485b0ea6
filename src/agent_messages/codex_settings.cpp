/*
 * Maps settings reported by Codex to the values shown: an approval mode needs a matching policy,
 * reviewer and known profile together.
 */
#include "agent_messages/codex_settings.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

std::optional<std::string> codex_approval_mode(const nlohmann::json& settings) {
  if (!has_text(settings, "approvalPolicy", "on-request") || !has_text(settings, "approvalsReviewer", "user")) {
    return std::nullopt;
  }
  const nlohmann::json& profile = json_member(json_member(settings, "activePermissionProfile"), "id");
  if (profile == "tidewharf_manual") return "manual";
  if (profile == "tidewharf_auto") return "auto";
  return std::nullopt;
}

bool is_fast_tier(const nlohmann::json& tier) { return tier == "priority" || tier == "fast"; }

nlohmann::json child_thread_fast(const nlohmann::json& settings) {
  // An absent tier gives null, while a tier that is present but null gives false.
  if (!settings.is_object() || !settings.contains("serviceTier")) return nullptr;
  return is_fast_tier(settings["serviceTier"]);
}

}  // namespace tidewharf
