/*
 * Changes the approval mode of a running Claude Code session in three requests: the new sandbox,
 * then the permission mode, then a settings read. The sandbox is a copy of the one the agent
 * reported under its flag settings, with only the write denials rewritten. That copy is kept to
 * compare with the last read, so the change counts as done only when the agent reports it back.
 * `input.approval` must be set.
 */
#include "agent_config/apply_claude_approval.hpp"

#include "agent/agent_reply_limit.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

// Manual approval keeps the working directory in the sandbox's write
// denials, so that every edit is asked for; auto approval lifts exactly that
// denial.
Task<Result<json>> apply_claude_approval(const ReplyTaskInput& input, const json& first, const std::string& cwd) {
  const json* flag_settings = nullptr;
  const json& sources = json_member(first, "sources");
  if (sources.is_array()) {
    for (const json& source : sources) {
      if (source.is_object() && has_text(source, "source", "flagSettings")) {
        flag_settings = &source;
        break;
      }
    }
  }
  if (!flag_settings) co_return Error("Claude Code did not report its applied permission settings.");
  json sandbox = json_member(json_member(*flag_settings, "settings"), "sandbox");
  const json& reported_denials = json_member(json_member(sandbox, "filesystem"), "denyWrite");
  if (!reported_denials.is_array()) co_return Error("Claude Code did not report its write restrictions.");
  json denials = json::array();
  // Dropping the directory first keeps it from being listed twice. With "/w" as directory,
  // ["/etc", "/w"] becomes ["/etc", "/w"] for mode "default" and ["/etc"] for any other mode.
  for (const json& denial : reported_denials) {
    if (denial != cwd) denials.push_back(denial);
  }
  const json& mode = input.approval->mode;
  if (mode == "default") denials.push_back(cwd);
  sandbox["filesystem"]["denyWrite"] = std::move(denials);

  json flag_settings_params = {{"settings", {{"sandbox", sandbox}}}};
  auto applied = co_await ask_agent(*input.process, "apply_flag_settings", std::move(flag_settings_params));
  if (!applied) co_return std::move(applied).error();
  json mode_params = {{"mode", mode}};
  auto moded = co_await ask_agent(*input.process, "set_permission_mode", std::move(mode_params));
  if (!moded) co_return std::move(moded).error();
  json no_params = json::object();
  auto last = co_await ask_agent(*input.process, "get_settings", std::move(no_params));
  if (!last) co_return std::move(last).error();
  const json& effective = json_member(*last, "effective");
  // The whole sandbox is compared, and JSON arrays compare in order, so the denials must come back
  // in the order they were sent.
  if (json_member(effective, "sandbox") != sandbox) {
    co_return Error("Claude Code did not confirm the requested sandbox settings.");
  }
  if (json_member(effective, "permissions") != json_member(json_member(first, "effective"), "permissions")) {
    co_return Error("Claude Code changed tool permissions while changing approval mode.");
  }
  co_return std::move(*last);
}

}  // namespace tidewharf
