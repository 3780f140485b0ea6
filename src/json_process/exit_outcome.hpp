#pragma once
// How an agent process ended, as its exit callback and its last waiters see
// it: an exit status, or the failure recorded on the channel.

#include <string>
#include <variant>

#include "platform/child_process.hpp"
#include "runtime/error.hpp"

namespace tidewharf {

using platform::ExitStatus;
using ExitOutcome = std::variant<ExitStatus, Error>;

// "exit code: 1"; codes with the highest bit set in hexadecimal
// ("exit code: 0xc0000005").
std::string exit_code_text(std::uint32_t code);

// The sentence of an outcome: "The process terminated with exit code: 0.",
// the sentence of a signal, or the recorded failure's text.
std::string outcome_text(const ExitOutcome& outcome);

}  // namespace tidewharf
