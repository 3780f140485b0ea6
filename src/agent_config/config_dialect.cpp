#include "agent_config/config_dialect.hpp"

#include "agent/dialect_row.hpp"
#include "agent_config/apply_claude_approval.hpp"
#include "agent_config/apply_copilot_approval.hpp"
#include "agent_config/configure_acp_conversation.hpp"
#include "agent_config/configure_claude_conversation.hpp"
#include "agent_config/configure_codex_conversation.hpp"
#include "agent_config/configure_copilot_conversation.hpp"
#include "agent_config/echo_acp_configuration.hpp"
#include "agent_config/handle_acp_reply.hpp"
#include "agent_config/handle_claude_reply.hpp"
#include "agent_config/handle_codex_reply.hpp"
#include "agent_config/handle_copilot_reply.hpp"

namespace tidewharf {
namespace {

constexpr CommandDescriptor kClaudeCodeCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand, kRenameCommand,
                                                     kCompactCommand};
constexpr CommandDescriptor kCodexCommands[] = {kModelCommand,    kEffortCommand, kFastCommand,
                                                kApprovalCommand, kRenameCommand, kCompactCommand};
constexpr CommandDescriptor kCopilotCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand, kRenameCommand,
                                                  kCompactCommand};
constexpr CommandDescriptor kAcpCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand};

constexpr ConfigDialect kClaudeCodeConfig{configure_claude_conversation, handle_claude_reply, kClaudeCodeCommands,
                                          apply_claude_approval, nullptr};
constexpr ConfigDialect kCodexConfig{configure_codex_conversation, handle_codex_reply, kCodexCommands, nullptr,
                                     nullptr};
constexpr ConfigDialect kCopilotConfig{configure_copilot_conversation, handle_copilot_reply, kCopilotCommands,
                                       apply_copilot_approval, nullptr};
constexpr ConfigDialect kAcpConfig{configure_acp_conversation, handle_acp_reply, kAcpCommands, nullptr,
                                   echo_acp_configuration};

// In the order of the dialects' numbers.
constexpr const ConfigDialect* kConfigRows[] = {&kClaudeCodeConfig, &kCodexConfig, &kCopilotConfig, &kAcpConfig};

}  // namespace

const ConfigDialect& config_dialect(Agent agent) noexcept {
  return dialect_row(kConfigRows, agent);
}

}  // namespace tidewharf
