/*
 * Changes the approval mode of a Copilot session in two requests: the sandbox policy built for the
 * mode, then the mode itself as client metadata. The metadata is written only after the policy was
 * accepted, so a refused policy leaves the saved mode untouched. Each reply must confirm its
 * change, not merely arrive.
 */
#include "agent_config/apply_copilot_approval.hpp"

#include "agent/agent_reply_limit.hpp"
#include "agent/copilot_sandbox_settings.hpp"
#include "platform/path_text.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

Task<Result<json>> apply_copilot_approval(const ReplyTaskInput& input, const json& settings, const std::string& cwd) {
  const json& mode = input.approval->mode;
  // Must come before the sandbox is built: `get_ref` throws on a value that is not a string.
  if (!mode.is_string()) co_return Error("The approval mode is missing.");
  auto sandbox =
      build_sandbox_settings(input.agent, settings, platform::path_from_text(cwd), mode.get_ref<const std::string&>());
  if (!sandbox) co_return std::move(sandbox).error();
  json options = {{"sessionId", input.conversation_id},
                  {"sandboxConfig", std::move(*sandbox)},
                  {"enableScriptSafety", true}};
  auto updated = co_await ask_agent(*input.process, "session.options.update", std::move(options));
  if (!updated) co_return std::move(updated).error();
  if (!is_true(*updated, "success")) co_return Error("Copilot did not apply the requested sandbox policy.");
  json metadata = {{"sessionId", input.conversation_id}, {"set", {{"tidewharf/approval_mode", mode}}}};
  auto saved = co_await ask_agent(*input.process, "session.metadata.updateClientMetadata", std::move(metadata));
  if (!saved) co_return std::move(saved).error();
  if (json_member(*saved, "tidewharf/approval_mode") != mode) {
    co_return Error("Copilot did not save the requested approval mode.");
  }
  // The first reply is the outcome; the metadata reply serves only as confirmation.
  co_return std::move(*updated);
}

}  // namespace tidewharf
