/*
 * Holds one constant row of function pointers and flags per agent dialect and picks the row for an
 * agent. Code that works with messages goes through the row instead of branching on the dialect. A
 * null pointer means that the dialect has no such step, so a caller has to test the pointers that
 * may be null before calling them.
 */
#include "agent_messages/message_dialect.hpp"

#include "agent/dialect_row.hpp"
#include "agent_messages/claude_record.hpp"
#include "agent_messages/convert_acp_tool_call.hpp"
#include "agent_messages/convert_codex_item.hpp"
#include "agent_messages/convert_copilot_event.hpp"
#include "agent_messages/message_roads.hpp"
#include "agent_messages/normalize_file_changes.hpp"
#include "agent_messages/translate_acp_message.hpp"
#include "agent_messages/translate_claude_message.hpp"
#include "agent_messages/translate_codex_message.hpp"
#include "agent_messages/translation_tail.hpp"

namespace tidewharf {
namespace {

// The one row that takes notifications at once and lets the queue go on at an echo.
constexpr MessageDialect kClaudeCodeMessages{
    .dialect = AgentDialect::ClaudeCode,
    .handle = claude_message_road,
    .handle_at_once = claude_message_at_once,
    .translate = translate_claude_message,
    .echoed_queue_entry = claude_echoed_queue_entry,
    .echo_lets_queue_go_on = true,
    .after_placing = nullptr,
    .convert_item = convert_claude_record,
    .file_change = claude_file_change,
};

// The one row with steps after placing.
constexpr MessageDialect kCodexMessages{
    .dialect = AgentDialect::Codex,
    .handle = codex_message_road,
    .handle_at_once = nullptr,
    .translate = translate_codex_message,
    .echoed_queue_entry = codex_echoed_queue_entry,
    .echo_lets_queue_go_on = false,
    .after_placing = finish_codex_translation,
    .convert_item = convert_codex_item,
    .file_change = codex_file_change,
};

// Copilot's events are translated on a road of their own.
constexpr MessageDialect kCopilotMessages{
    .dialect = AgentDialect::Copilot,
    .handle = copilot_message_road,
    .handle_at_once = nullptr,
    .translate = nullptr,
    .echoed_queue_entry = nullptr,
    .echo_lets_queue_go_on = false,
    .after_placing = nullptr,
    .convert_item = convert_copilot_event,
    .file_change = copilot_file_change,
};

// Uses the common translation, unlike Copilot, but its messages echo no queue entry.
constexpr MessageDialect kAcpMessages{
    .dialect = AgentDialect::Acp,
    .handle = acp_message_road,
    .handle_at_once = nullptr,
    .translate = translate_acp_message,
    .echoed_queue_entry = nullptr,
    .echo_lets_queue_go_on = false,
    .after_placing = nullptr,
    .convert_item = convert_acp_tool_call,
    .file_change = acp_file_change,
};

constexpr const MessageDialect* kMessageRows[] = {&kClaudeCodeMessages, &kCodexMessages, &kCopilotMessages, &kAcpMessages};
// A row added or moved out of order stops the build here instead of giving an agent another
// dialect's functions.
static_assert(in_dialect_order(kMessageRows), "one row per dialect, in the order of their numbers");

}  // namespace

// The rows are constants with static storage, so the reference may be kept.
const MessageDialect& message_dialect(Agent agent) noexcept {
  return dialect_row(kMessageRows, agent);
}

}  // namespace tidewharf
