#pragma once
// Launching a session's agent: start the program, complete the handshake,
// and open (or resume) the conversation.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/start_agent_process.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct LaunchedAgent {
  std::string conversation_id;  // never empty
  std::shared_ptr<JsonProcess> process;
  nlohmann::json details;  // what opening the conversation returned
};

// Every message the agent writes reaches `callbacks.on_message`, in arrival
// order, from the handshake on; a Codex `error` notification that the agent
// will not retry ends the process while the launch still waits for it.
// Whether the launch succeeds, fails or is abandoned, the exit callback runs
// once after a started process has ended, or is dropped uncalled when no
// process was started; a failed launch returns only after that.
// `place`, when given, is the agent's place among the agents running, taken
// before; else the launch takes one (start_agent_process).
Task<Result<LaunchedAgent>> launch_agent(Agent agent, std::optional<std::filesystem::path> working_directory,
                                         std::optional<std::string> conversation_id, AgentCallbacks callbacks,
                                         std::optional<AgentPlace> place = std::nullopt);

}  // namespace tidewharf
