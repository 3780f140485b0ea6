/*
 * Binds each agent dialect to its configuring, reply and command entries through constant rows of
 * function pointers and spans. Callers fetch a row with config_dialect and call through it, so
 * they need no switch over dialects. Two of the pointers may be null, and complete_agent_request
 * tests them before calling.
 */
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

// The rows hold only spans over these arrays, so the arrays need static storage; their order is
// the menu's order.
constexpr CommandDescriptor kClaudeCodeCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand, kRenameCommand,
                                                     kCompactCommand};
constexpr CommandDescriptor kCodexCommands[] = {kModelCommand,    kEffortCommand, kFastCommand,
                                                kApprovalCommand, kRenameCommand, kCompactCommand};
constexpr CommandDescriptor kCopilotCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand, kRenameCommand,
                                                  kCompactCommand};
constexpr CommandDescriptor kAcpCommands[] = {kModelCommand, kEffortCommand, kApprovalCommand};

constexpr ConfigDialect kClaudeCodeConfig{
    .dialect = AgentDialect::ClaudeCode,
    .configure = configure_claude_conversation,
    .reply = handle_claude_reply,
    .commands = kClaudeCodeCommands,
    .apply_approval = apply_claude_approval,
    .echo_reply = nullptr,
};

// With a null apply_approval, complete_approval_change hands the first reply on unchanged.
constexpr ConfigDialect kCodexConfig{
    .dialect = AgentDialect::Codex,
    .configure = configure_codex_conversation,
    .reply = handle_codex_reply,
    .commands = kCodexCommands,
    .apply_approval = nullptr,
    .echo_reply = nullptr,
};

constexpr ConfigDialect kCopilotConfig{
    .dialect = AgentDialect::Copilot,
    .configure = configure_copilot_conversation,
    .reply = handle_copilot_reply,
    .commands = kCopilotCommands,
    .apply_approval = apply_copilot_approval,
    .echo_reply = nullptr,
};

// The one row with echo_reply set: a successful answer passes through it before handle_acp_reply
// sees the result.
constexpr ConfigDialect kAcpConfig{
    .dialect = AgentDialect::Acp,
    .configure = configure_acp_conversation,
    .reply = handle_acp_reply,
    .commands = kAcpCommands,
    .apply_approval = nullptr,
    .echo_reply = echo_acp_configuration,
};

// Position matters here: a new dialect's row goes at the place of its number, or the assertion
// below stops the build.
constexpr const ConfigDialect* kConfigRows[] = {&kClaudeCodeConfig, &kCodexConfig, &kCopilotConfig, &kAcpConfig};
static_assert(in_dialect_order(kConfigRows), "one row per dialect, in the order of their numbers");

}  // namespace

// The reference is to a constant with static storage, so callers may keep it.
const ConfigDialect& config_dialect(Agent agent) noexcept {
  return dialect_row(kConfigRows, agent);
}

}  // namespace tidewharf
