#pragma once
// What a short-lived listing or deletion process reports when it has ended,
// and how a failed listing or deletion is told to the user together with it.

#include <memory>
#include <optional>
#include <string>

#include "json_process/exit_outcome.hpp"
#include "json_process/json_process.hpp"
#include "runtime/oneshot.hpp"

namespace tidewharf {

struct ExitReport {
  ExitOutcome outcome;
  std::string diagnostics;  // the tail of the agent's diagnostic output
};

using ExitReportSender = OneShotSender<ExitReport>;
using ExitReportReceiver = OneShotReceiver<ExitReport>;

// The process's exit callback: sends the report, or drops it when nobody
// waits any more.
ExitCallback send_exit_report(ExitReportSender sender);

// The request handler of a listing or deletion process: every request of
// the agent is refused (-32601) with `refusal`.
RequestHandler refuse_agent_requests(std::string refusal);

// The user's text for an operation that ran an agent process: without a
// report, the failure with its causes (nothing on success); with one, the
// failure's own sentence, the closing failure and the trimmed diagnostics as
// paragraphs, or nothing when neither the operation nor the closing failed.
std::optional<std::string> agent_operation_failure(const std::optional<Error>& failure,
                                                   const std::optional<ExitReport>& report);

// Takes the process out of the slot, ends it and waits until it is
// reported; then waits for the report itself, if one is coming.
Task<std::optional<ExitReport>> close_agent_process(std::shared_ptr<JsonProcess>& slot, ExitReportReceiver receiver);

}  // namespace tidewharf
