#pragma once
// What the server knows of each agent kind, in one table: the program that
// runs it and the variable that names another, the dialect its process
// speaks, and which operations it offers. Code that differs by kind reads
// this table, or the dialect table of its folder (message_dialect,
// config_dialect), never the kind itself; kinds that share a dialect differ
// only by columns here.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "agent/agent_kind.hpp"
#include "json_process/process_protocol.hpp"

namespace tidewharf {

// What an agent's process says over its ProcessProtocol: the methods, messages
// and answers it knows. Kinds that speak one dialect (the ACP agents) differ
// only by the columns below. The tables with a row per dialect
// (message_dialect, config_dialect, life_dialect) and the alternatives of a
// session's AgentProtocol follow this order, and the build fails where they
// do not (in_dialect_order), or where a kind speaks a dialect that
// kDialectCount does not count.
enum class AgentDialect { ClaudeCode, Codex, Copilot, Acp };
inline constexpr std::size_t kDialectCount = static_cast<std::size_t>(AgentDialect::Acp) + 1;

// The request that deletes a saved conversation, for kinds whose process
// does it: the method and the parameter that names the conversation.
struct DeletionMethod {
  std::string_view method;
  std::string_view id_key;
};

struct AgentTraits {
  Agent agent;
  // Its form in JSON and the first half of a session id.
  std::string_view name;
  std::string_view default_program;
  // Names another program to run instead, when set (even to nothing).
  std::string_view override_variable;
  AgentDialect dialect;
  ProcessProtocol process_protocol;
  // The arguments every start of the program begins with.
  std::span<const std::string_view> arguments{};
  // Known, but its conversations are not opened, listed or deleted.
  bool refused = false;
  // Browsers create, open and delete its sessions by session id.
  bool addressable = false;
  // Lists and deletes only what its handshake announces in the session
  // capabilities "list" and "delete".
  bool capability_gated = false;
  // The settings read that begins an approval-mode change; empty when the
  // change needs none.
  std::string_view settings_read_method{};
  // Empty method for kinds whose saved conversations are files of ours.
  DeletionMethod deletion{};
  // Its configuration options tell the approval mode in the option "mode".
  bool approval_mode_in_options = false;
  // Looked for among the installed programs: the browser's agent list
  // offers it when its program is found.
  bool detected = false;
  // Its handshake is followed by the notification "initialized".
  bool sends_initialized_notification = false;
  // An `error` notification it will not retry ends its process while the
  // launch still waits for an answer, which may otherwise never come.
  bool final_error_ends_launch = false;
  // Its process takes the sandbox settings that we build from the user's own
  // (build_sandbox_settings) with every opened conversation and approval change.
  bool takes_sandbox_settings = false;

  // How its sessions start, run and stop.
  // Its messages wait while the session starts, and are handled in arrival
  // order once its conversation is configured.
  bool messages_wait_while_starting = false;
  // A resumed conversation is read from its transcript on disk before the
  // launch.
  bool resumes_from_transcript = false;
  // Its sandbox is configured right after the launch, before the
  // conversation is.
  bool sandbox_configured_at_launch = false;
  // Its turns have no id: a running session's main thread is active until
  // the turn ends.
  bool turns_unnamed = false;
  // The main thread's is_thinking is written by the translation from the
  // agent's own thinking events.
  bool thinking_from_events = false;
  // Its child threads are tasks: one is stopped by its own id rather than
  // by its running turn, and its is_thinking comes from the agent's events.
  bool child_threads_are_tasks = false;
  // A model change is confirmed together with the model list it leaves on
  // offer, read right after the switch.
  bool model_change_reads_model_list = false;
  // It answers a prompt, and a compaction, only when that work is over: the
  // answer may rightly take as long as a turn, so it has no time limit.
  bool answers_work_when_over = false;

  // Whether its saved conversations can be deleted with nothing asked of a
  // running process first.
  constexpr bool deletes_unasked() const noexcept { return !refused && !capability_gated; }
};

const AgentTraits& agent_traits(Agent agent) noexcept;

// What the requests for a refused kind (the `refused` column: OpenCode and
// Gemini) fail with: such a kind is known by name, but no agent of it is ever
// started, so its conversations are not opened, listed or deleted. The texts
// are kept word for word, "rewrite" included, since browsers have always
// shown exactly these.
inline constexpr std::string_view kOpeningRefused =
    "This agent's session opening is not implemented in the server rewrite yet.";
inline constexpr std::string_view kListingRefused = "Session listing is not implemented for this agent yet.";
inline constexpr std::string_view kDeletionRefused = "Session deletion is not implemented for this agent yet.";

// The program that runs the kind: the override variable's value when it is
// set (even to nothing), else the default name. Read afresh at every call.
std::filesystem::path agent_program(Agent agent);

}  // namespace tidewharf
