/*
 * Holds one constant row of stop, replay and hand-over behaviour for each agent dialect and picks
 * the row for an agent. Callers go through the function pointers instead of branching on the
 * dialect, and test the two that may be null before calling them.
 */
#include "session_life/life_dialect.hpp"

#include "agent/dialect_row.hpp"
#include "session_life/replay_and_hand_over.hpp"
#include "session_life/stop.hpp"

namespace tidewharf {
namespace {

// With no hand_over, replay_and_hand_over ends once the waiting messages are drained.
constexpr LifeDialect kClaudeCodeLife{
    .dialect = AgentDialect::ClaudeCode,
    .stop_gives_up_permissions = false,
    .stop_turn = interrupt_claude_turn,
    .stop_child_thread = interrupt_child_turn,
    .replay_saved = nullptr,
    .hand_over = nullptr,
};

constexpr LifeDialect kCodexLife{
    .dialect = AgentDialect::Codex,
    .stop_gives_up_permissions = false,
    .stop_turn = interrupt_codex_session_turn,
    .stop_child_thread = interrupt_child_turn,
    .replay_saved = nullptr,
    .hand_over = nullptr,
};

// The one row that replays saved events; they go to the session before the messages that waited.
constexpr LifeDialect kCopilotLife{
    .dialect = AgentDialect::Copilot,
    .stop_gives_up_permissions = true,
    .stop_turn = abort_copilot_turn,
    .stop_child_thread = cancel_child_task,
    .replay_saved = replay_copilot_events,
    .hand_over = hand_over_copilot_session,
};

constexpr LifeDialect kAcpLife{
    .dialect = AgentDialect::Acp,
    .stop_gives_up_permissions = true,
    .stop_turn = cancel_acp_turn,
    .stop_child_thread = interrupt_child_turn,
    .replay_saved = nullptr,
    .hand_over = hand_over_acp_session,
};

constexpr const LifeDialect* kLifeRows[] = {&kClaudeCodeLife, &kCodexLife, &kCopilotLife, &kAcpLife};
// A row added or moved out of order fails the build instead of giving an agent another dialect's
// behaviour.
static_assert(in_dialect_order(kLifeRows), "one row per dialect, in the order of their numbers");

}  // namespace

const LifeDialect& life_dialect(Agent agent) noexcept {
  return dialect_row(kLifeRows, agent);
}

}  // namespace tidewharf
