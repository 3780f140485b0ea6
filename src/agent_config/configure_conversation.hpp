#pragma once
// Configuring a conversation that has just been opened: models, efforts,
// Fast, approval mode, title and built-in commands, per agent kind.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/load_claude_transcript.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// What the launch reported about the conversation, handed to the branch of
// the agent's kind.
struct ConversationOpening {
  bool resuming = false;
  const std::string& conversation_id;
  // What the agent reported while opening the conversation, besides its id.
  const nlohmann::json& details;
  const std::optional<std::filesystem::path>& working_directory;
  bool agent_exited = false;
  std::optional<LoadedTranscript> transcript;
  // The settings that configure_claude_sandbox had Claude Code confirm;
  // null for every other kind.
  const nlohmann::json& sandbox_settings;
};

// Called once per launch, with the session held by the caller for the whole
// call (it does not wait). `sandbox` is the outcome of
// configure_claude_sandbox for Claude Code and null for every other kind;
// `agent_exited` tells that the process has already ended.
//
// A sandbox failure is returned unchanged; a session that left its loading
// state, or an agent that opened another conversation than the session's,
// fails before anything is published; then the branch of the agent's
// dialect runs.
Result<void> configure_conversation(const Result<nlohmann::json>& sandbox, Session& session, bool resuming,
                                    const std::string& conversation_id, Agent agent, const nlohmann::json& details,
                                    const std::optional<std::filesystem::path>& working_directory,
                                    bool agent_exited, std::optional<LoadedTranscript> transcript);

}  // namespace tidewharf
