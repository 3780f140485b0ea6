#pragma once
// The agent's standard error: counted in the log, never logged itself, and
// its last bytes (the agent_diagnostics_bytes limit) kept for the exit report.

#include <boost/asio/readable_pipe.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"

namespace tidewharf {

struct JsonProcess;
struct WorkSigns;

inline constexpr std::size_t kDiagnosticReadSize = 4096;

class DiagnosticTail {
 public:
  void append(std::string_view bytes);
  // The kept bytes as text, invalid UTF-8 (a sequence cut at the front, say)
  // replaced by U+FFFD.
  std::string text() const;

 private:
  std::string bytes_;
};

// Reads standard error to its end, noting every read as a sign of work, and
// leaves the tail's text in `tail`. A read error is recorded on the process.
// Aborting it loses the tail.
Task<void> run_diagnostic_reader(asio::readable_pipe diagnostics, std::weak_ptr<JsonProcess> process,
                                 std::shared_ptr<std::optional<std::string>> tail, std::shared_ptr<WorkSigns> signs);

}  // namespace tidewharf
