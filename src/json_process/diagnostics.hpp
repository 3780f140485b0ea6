#pragma once
// The agent's standard error: counted in the log, never logged itself, and
// its last bytes (the agent_diagnostics_bytes limit) kept for the exit report.

#include <boost/asio/readable_pipe.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"

namespace tidewharf {

struct JsonProcess;
struct WorkSigns;

// A read of standard error takes this much while the agent writes little,
// and up to kDiagnosticLargeReadSize once it writes more than that between
// two reads.
inline constexpr std::size_t kDiagnosticReadSize = 4096;
inline constexpr std::size_t kDiagnosticLargeReadSize = 64 * 1024;
// The pause after a read that left the pipe empty: an agent that writes to
// standard error without end is read a pipe's worth at a time, some fifty
// times a second, rather than a line at every write.
inline constexpr std::chrono::milliseconds kDiagnosticPause{20};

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
// Aborting it loses the tail. After a read that emptied the pipe, what the
// agent writes waits there (and the agent too, once the pipe is full) for
// kDiagnosticPause.
Task<void> run_diagnostic_reader(asio::readable_pipe diagnostics, std::weak_ptr<JsonProcess> process,
                                 std::shared_ptr<std::optional<std::string>> tail, std::shared_ptr<WorkSigns> signs);

}  // namespace tidewharf
