/*
 * Puts the end of a process into words: a recorded failure speaks for itself, then a non-zero
 * signal is named, and the exit code is used only when neither applies.
 */
#include "json_process/exit_outcome.hpp"

#include <cstdio>

namespace tidewharf {

std::string exit_code_text(std::uint32_t code) {
  char digits[16];
  // The longest results, 0xffffffff and 2147483647, have ten characters, so the buffer holds them
  // with their terminator.
  if (code & 0x80000000u) {
    std::snprintf(digits, sizeof digits, "0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(code));
  }
  return std::string("exit code: ") + digits;
}

std::string outcome_text(const ExitOutcome& outcome) {
  if (const Error* failure = std::get_if<Error>(&outcome)) return failure->message();
  const auto& status = std::get<ExitStatus>(outcome);
  if (status.signal != 0) {
    return "The process was ended by signal " + std::to_string(status.signal) + ".";
  }
  return "The process terminated with " + exit_code_text(status.code) + ".";
}

}  // namespace tidewharf
