#pragma once
// How long a started agent may take to answer each request of its start (the
// handshake, and for a session the opening of its conversation). An agent
// that never answers would otherwise hold its start, and the browser, close,
// deletion or listing waiting for it, for good; past the limit the step
// fails and the caller ends the process as after any failed step.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf {

inline constexpr std::chrono::seconds kAgentStartLimit{60};
// Names the limit of the program, whatever a test shortens it to.
inline constexpr std::string_view kAgentStartTimedOut = "The agent did not answer within 60 seconds.";
// A whole number of milliseconds in this variable replaces the limit, so
// that tests see the limit pass through the real program.
inline constexpr const char* kAgentStartLimitVariable = "TIDEWHARF_AGENT_START_LIMIT_MS";

// The limit, read at every call like the agents' own variables.
std::chrono::steady_clock::duration agent_start_limit();

// The outcome of `step`, or the timeout error when the limit passes first
// (the step is then given up).
template <class T>
Task<Result<T>> within_agent_start_limit(Task<Result<T>> step) {
  using namespace asio::experimental::awaitable_operators;
  auto raced = co_await (std::move(step) || sleep_for(agent_start_limit()));
  if (raced.index() == 1) co_return Error(std::string(kAgentStartTimedOut));
  co_return std::move(std::get<0>(raced));
}

}  // namespace tidewharf
