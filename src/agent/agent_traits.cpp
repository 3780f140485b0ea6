/*
 * Holds one constant row per agent kind and finds a row by using the kind's number as the array
 * index, so the order of the rows matters; two compile-time checks guard that order and the range
 * of the dialects. A column that a row does not name keeps its default from AgentTraits: Copilot's
 * row names neither refused nor addressable, so both are false. agent_program takes the variable
 * and the default name from the same row.
 */
#include "agent/agent_traits.hpp"

#include <string>

#include "platform/path_text.hpp"
#include "platform/program_search.hpp"

namespace tidewharf {
namespace {

// The rows keep spans over these arrays, not copies, so the arrays need static storage. A flag and
// its value are separate neighbouring elements, such as "--input-format" and "stream-json";
// inserting something between them would change what the flag receives.
constexpr std::string_view kClaudeArguments[] = {
    "--print",           "--input-format",     "stream-json",     "--output-format",
    "stream-json",       "--verbose",          "--include-partial-messages",
    "--replay-user-messages", "--permission-prompt-tool", "stdio", "--permission-mode",
    "default",           "--disallowedTools",  "AskUserQuestion"};
constexpr std::string_view kCodexArguments[] = {"app-server"};
constexpr std::string_view kCopilotArguments[] = {"--headless", "--stdio", "--no-auto-update"};
constexpr std::string_view kOpenCodeArguments[] = {"acp"};
// Antigravity has no array here: its row leaves the span at its empty default, so its list of
// fixed arguments is empty.
constexpr std::string_view kGeminiArguments[] = {"--acp"};

// In the order of the kinds' numbers.
constexpr AgentTraits kTraits[] = {
    {.agent = Agent::ClaudeCode,
     .name = "claude-code",
     .default_program = "claude",
     .override_variable = "TIDEWHARF_CLAUDE",
     .dialect = AgentDialect::ClaudeCode,
     .process_protocol = ProcessProtocol::ClaudeStream,
     .arguments = kClaudeArguments,
     .addressable = true,
     .settings_read_method = "get_settings",
     .detected = true,
     .resumes_from_transcript = true,
     .sandbox_configured_at_launch = true,
     .turns_unnamed = true,
     .thinking_from_events = true},
    {.agent = Agent::Codex,
     .name = "codex",
     .default_program = "codex",
     .override_variable = "TIDEWHARF_CODEX",
     .dialect = AgentDialect::Codex,
     .process_protocol = ProcessProtocol::JsonRpcLines,
     .arguments = kCodexArguments,
     .addressable = true,
     .deletion = {"thread/delete", "threadId"},
     .detected = true,
     .sends_initialized_notification = true,
     .final_error_ends_launch = true},
    {.agent = Agent::Copilot,
     .name = "copilot",
     .default_program = "copilot",
     .override_variable = "TIDEWHARF_COPILOT",
     .dialect = AgentDialect::Copilot,
     .process_protocol = ProcessProtocol::JsonRpcContentLength,
     .arguments = kCopilotArguments,
     .settings_read_method = "user.settings.get",
     .deletion = {"session.delete", "sessionId"},
     .takes_sandbox_settings = true,
     .messages_wait_while_starting = true,
     .thinking_from_events = true,
     .child_threads_are_tasks = true,
     .model_change_reads_model_list = true,
     .answers_work_when_over = true},
    {.agent = Agent::OpenCode,
     .name = "opencode",
     .default_program = "opencode",
     .override_variable = "TIDEWHARF_OPENCODE",
     .dialect = AgentDialect::Acp,
     .process_protocol = ProcessProtocol::JsonRpcLines,
     .arguments = kOpenCodeArguments,
     .refused = true,
     .deletion = {"session/delete", "sessionId"},
     .messages_wait_while_starting = true,
     .answers_work_when_over = true},
    {.agent = Agent::Gemini,
     .name = "gemini",
     .default_program = "gemini",
     .override_variable = "TIDEWHARF_GEMINI",
     .dialect = AgentDialect::Acp,
     .process_protocol = ProcessProtocol::JsonRpcLines,
     .arguments = kGeminiArguments,
     .refused = true,
     .deletion = {"session/delete", "sessionId"},
     .messages_wait_while_starting = true,
     .answers_work_when_over = true},
    {.agent = Agent::Antigravity,
     .name = "antigravity",
     .default_program = "agy_acp_server.exe",
     .override_variable = "TIDEWHARF_ANTIGRAVITY",
     .dialect = AgentDialect::Acp,
     .process_protocol = ProcessProtocol::JsonRpcLines,
     .capability_gated = true,
     .deletion = {"session/delete", "sessionId"},
     .approval_mode_in_options = true,
     .messages_wait_while_starting = true,
     .answers_work_when_over = true},
};

// Proves during the build that indexing by number finds the right row. If the Codex and Copilot
// rows were swapped, the loop would reach Codex, number 1, find Copilot in kTraits[1] and return
// false.
constexpr bool in_kind_order() {
  for (Agent agent : kAllAgents) {
    // With too few rows this index would run past the table, which constant evaluation does not
    // allow, so the build stops in that case too.
    if (kTraits[agent_kind_number(agent)].agent != agent) return false;
  }
  // The loop alone would not notice a surplus row at the end. Both tests go by kAllAgents, so a
  // new kind has to be entered there as well as in the enum.
  return std::size(kTraits) == std::size(kAllAgents);
}
static_assert(in_kind_order(), "one row per agent kind, in the order of their numbers");

// A dialect that a kind speaks and kDialectCount does not count would have
// no row in the tables with a row per dialect, which are read by it.
constexpr bool every_dialect_counted() {
  for (const AgentTraits& traits : kTraits) {
    // The count is Acp's number plus one, so 4 for the numbers 0 to 3. A dialect declared after
    // Acp would have number 4 and fail here as soon as a row used it.
    if (static_cast<std::size_t>(traits.dialect) >= kDialectCount) return false;
  }
  return true;
}
static_assert(every_dialect_counted(), "kDialectCount counts every dialect that a kind speaks");

}  // namespace

// The index is not checked at run time: the argument must be one of the enumerators, for which the
// assertions above ensure a row. The reference is to static data and stays valid for the whole
// run.
const AgentTraits& agent_traits(Agent agent) noexcept { return kTraits[agent_kind_number(agent)]; }

std::filesystem::path agent_program(Agent agent) {
  // Copied into a string because a string_view does not promise the terminating null that a C
  // string needs.
  std::string variable(agent_traits(agent).override_variable);
  if (auto value = platform::environment_variable(variable.c_str())) return platform::path_from_text(*value);
  // A bare name such as "codex" is returned as it stands; it is neither resolved to a full path
  // nor checked for existence here.
  return std::filesystem::path(std::string(agent_traits(agent).default_program));
}

}  // namespace tidewharf
