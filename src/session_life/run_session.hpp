#pragma once
// run_session brings a session's agent to life: it launches the agent for a
// new conversation, or for an existing session whose agent is not running,
// attaches the process, configures the conversation, replays what the agent
// delivered while the conversation opened and hands the session over. It
// ends with start-up; from then on the session lives through callbacks.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "agent/agent_kind.hpp"
#include "agent/agent_place.hpp"
#include "json_process/json_process.hpp"
#include "runtime/fair_slots.hpp"
#include "runtime/result.hpp"
#include "session/connection_load.hpp"
#include "session/session.hpp"
#include "session_life/agent_message_routing.hpp"

namespace tidewharf {

struct StartupOptions {
  AgentMessageHandler handle_message;  // empty: handle_agent_message
  // A new-session start only: completes when nobody waits for the session
  // any more (the browser that asked for it has gone); the launch, or the
  // sandbox configuration that follows it, is then abandoned and the agent
  // ended. Empty: the launch is abandoned only at shutdown.
  std::function<Task<void>()> abandoned;
  // Waited for before the agent is launched, as the launch itself is (a
  // close, shutdown or abandonment gives it up), and held until the start-up
  // has ended: the turn of the browser that asked for the session among
  // the agents it starts. Empty: launched at once.
  std::function<Task<FairSlots::Slot>()> start_turn;
  // The browser request the start-up stands for when that was answered at
  // once (a subscription, a relaunch): it counts as waiting on its
  // connection until the start-up has ended.
  std::optional<RequestTicket> request;
  // The agent's place among the agents running, taken when the start was
  // asked for, so that a start waiting for its turn keeps its place; or
  // the refusal then, which fails the launch without waiting. Absent: the
  // launch takes a place of its own.
  std::optional<Result<AgentPlace>> agent_place;
};

// A new-session start when `session` is absent (then `working_directory` is
// the new session's), a restart of that session otherwise. The result is the
// session, or the failure that prevented the start.
Task<Result<std::shared_ptr<Session>>> run_session(Agent agent,
                                                        std::optional<std::filesystem::path> working_directory,
                                                        std::optional<std::weak_ptr<Session>> session,
                                                        StartupOptions options = {});

// The start-up task that relaunch runs for an existing session: a failure is
// shown on the session, which then can be started again.
Task<void> run_agent_task(Agent agent, std::weak_ptr<Session> session, StartupOptions options = {});

}  // namespace tidewharf
