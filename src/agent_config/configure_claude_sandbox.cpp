/*
 * Turns the settings Claude Code reports into an enforced sandbox and then has the agent confirm
 * them. A builder merges fixed rules into a copy of the reported settings, a coroutine sends the
 * result, and a checker compares the agent's final report with what was sent. The order of the
 * requests matters: the first reply is the base of the merge, and the last must follow both
 * changes, or it would confirm nothing. A failing step ends the coroutine before the next request
 * goes out.
 */
#include "agent_config/configure_claude_sandbox.hpp"

#include "agent/agent_reply_limit.hpp"
#include "agent_config/working_directory_path.hpp"
#include "platform/claude_sandbox_support.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// A value of any other type becomes an empty object, because writing a key into a string or an
// array would throw.
json settings_object(const json& value) { return value.is_object() ? value : json::object(); }
json array_or_empty(const json& value) { return value.is_array() ? value : json::array(); }

// Keeps a rule the agent already reports from being listed twice: ["WebFetch"] stays as it is,
// while [] becomes ["WebFetch"].
void append_unless_present(json& array, const json& value) {
  for (const json& element : array) {
    if (element == value) return;
  }
  array.push_back(value);
}

}  // namespace

json build_claude_sandbox_settings(const json& effective, const SandboxPlaces& places) {
  const json& reported_sandbox = json_member(effective, "sandbox");
  json sandbox = settings_object(reported_sandbox);
  // These overwrite whatever was reported, even an explicit false; the other sandbox keys survive
  // from the copy.
  for (const char* key : {"enabled", "failIfUnavailable", "autoAllowBashIfSandboxed", "allowUnsandboxedCommands"}) {
    sandbox[key] = true;
  }
  json filesystem = settings_object(json_member(reported_sandbox, "filesystem"));
  json deny_write = array_or_empty(json_member(filesystem, "denyWrite"));
  append_unless_present(deny_write, places.working_directory);
  filesystem["denyWrite"] = std::move(deny_write);
  // Unlike denyWrite, which keeps its reported entries, both read lists are replaced outright, so
  // a path that the agent reported as readable does not widen the sandbox.
  filesystem["denyRead"] = json::array({"/"});
  filesystem["allowRead"] = json::array({places.working_directory, places.temporary_directory});
  sandbox["filesystem"] = std::move(filesystem);
  json network = settings_object(json_member(reported_sandbox, "network"));
  network["allowedDomains"] = json::array({"*"});
  sandbox["network"] = std::move(network);

  json permissions = settings_object(json_member(effective, "permissions"));
  json allow = array_or_empty(json_member(permissions, "allow"));
  append_unless_present(allow, "WebFetch");
  append_unless_present(allow, "WebSearch");
  for (std::string_view name : places.readable_locations) {
    append_unless_present(allow, "Read(/" + std::string(name) + "/**)");
  }
  permissions["allow"] = std::move(allow);
  json ask_rules = array_or_empty(json_member(permissions, "ask"));
  append_unless_present(ask_rules, "Bash(dangerouslyDisableSandbox:true)");
  permissions["ask"] = std::move(ask_rules);

  return {{"sandbox", std::move(sandbox)}, {"permissions", std::move(permissions)}};
}

Result<void> verify_claude_sandbox(const json& sent, const json& reply) {
  const json& effective = json_member(reply, "effective");
  const json& confirmed = json_member(effective, "sandbox");
  // The object's keys iterate in sorted order, which names the first
  // difference the same way every time.
  for (const auto& [key, value] : sent["sandbox"].items()) {
    // Keys that only the agent reports are ignored at this level, but each sent value is compared
    // whole: one more entry in a nested list such as denyWrite, or another order, is a failure.
    if (json_member(confirmed, key) != value) {
      return Error("Claude Code did not confirm sandbox setting " + key + ".");
    }
  }
  // Compared as one object, so here even a key that the agent added fails the check.
  if (json_member(effective, "permissions") != sent["permissions"]) {
    return Error("Claude Code did not confirm tool permissions.");
  }
  return {};
}

Task<Result<json>> configure_claude_sandbox(std::optional<std::filesystem::path> working_directory,
                                            std::shared_ptr<JsonProcess> process) {
  if (!platform::claude_sandbox_enforced()) {
    co_return Error("Claude Code sandbox enforcement is unavailable on this platform.");
  }
  // Arguments of a co_await are named throughout: g++ 12 destroys a
  // temporary inside a co_await expression twice.
  std::filesystem::path given = working_directory.value_or(".");
  auto directory = co_await canonical_working_directory(std::move(given));
  if (!directory) co_return std::move(directory).error();
  auto temporary = platform::temporary_directory_text();
  if (!temporary) {
    co_return Error("Could not find the temporary directory for the Claude Code sandbox.");
  }

  json first_params = json::object();
  auto first = co_await ask_agent(*process, "get_settings", std::move(first_params));
  if (!first) co_return std::move(first).error();
  // Refers into the first reply, which therefore has to stay alive until the settings are built
  // from it.
  const json& effective = json_member(*first, "effective");
  if (!effective.is_object()) co_return Error("Claude Code did not report its effective settings.");

  json settings = build_claude_sandbox_settings(
      effective, SandboxPlaces{*directory, *temporary, platform::sandbox_readable_locations()});
  // The settings are copied, not moved, because the check at the end needs them again.
  json flag_params = {{"settings", settings}};
  auto applied = co_await ask_agent(*process, "apply_flag_settings", std::move(flag_params));
  if (!applied) co_return std::move(applied).error();
  json mode_params = {{"mode", "default"}};
  auto moded = co_await ask_agent(*process, "set_permission_mode", std::move(mode_params));
  if (!moded) co_return std::move(moded).error();
  json last_params = json::object();
  auto last = co_await ask_agent(*process, "get_settings", std::move(last_params));
  if (!last) co_return std::move(last).error();
  if (auto verified = verify_claude_sandbox(settings, *last); !verified) co_return std::move(verified).error();
  // The whole reply is passed on, since the conversation's configuration reads the model and
  // effort from its `applied` member.
  co_return std::move(*last);
}

}  // namespace tidewharf
