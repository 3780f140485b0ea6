/*
 * Reads the start limit from the environment, with the built-in constant for an unset or unusable
 * value.
 */
#include "agent/agent_start_limit.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/program_search.hpp"

namespace tidewharf {

std::chrono::steady_clock::duration agent_start_limit() {
  std::optional<std::string> configured = platform::environment_variable(kAgentStartLimitVariable);
  if (!configured) return kAgentStartLimit;
  std::uint32_t milliseconds = 0;
  const char* end = configured->data() + configured->size();
  // Parsing accepts no leading space or sign, and a number too large for 32 bits is an error.
  // "1500" gives 1.5 seconds; "1500ms" stops at the "m", short of the end, and is rejected.
  auto [stop, error] = std::from_chars(configured->data(), end, milliseconds);
  // Anything but a positive whole number keeps the program's limit.
  if (error != std::errc() || stop != end || milliseconds == 0) return kAgentStartLimit;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace tidewharf
