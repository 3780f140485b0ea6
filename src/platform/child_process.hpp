#pragma once
// An agent child process with its three standard streams piped, and the few
// operating-system rules for starting, ending and waiting for it. Each child
// leads a process group of its own (ProcessGroup), which the server ends with
// it.

#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_group.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

#if defined(_WIN32)
#include <boost/process/v2/process.hpp>
#else
#include "platform/child_handle.hpp"
#endif

namespace tidewharf::platform {

// How a child ended: by itself with an exit code, or (POSIX) by a signal
// that we did not send.
struct ExitStatus {
  std::uint32_t code = 0;
  int signal = 0;  // 0: the child exited with `code`

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct ChildProcess {
#if defined(_WIN32)
  boost::process::v2::process process;
#else
  ChildHandle process;
#endif
  std::optional<asio::writable_pipe> stdin_pipe;
  std::optional<asio::readable_pipe> stdout_pipe;
  std::optional<asio::readable_pipe> stderr_pipe;
  // The child and what it starts; the child is not left in the server's own
  // group, nor in its terminal's foreground.
  ProcessGroup group{};
  // Set once we killed the child: a child that dies of our own kill reports
  // exit code 1, as a killed agent does everywhere.
  bool kill_sent = false;
};

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> working_directory;
};

// Starts the program with all three standard streams piped and the
// environment unchanged, at the head of a process group of its own (on POSIX
// a session of its own, so that it has no controlling terminal either). The
// child inherits no other descriptor. Dropping the returned child unwaited
// kills it.
Result<ChildProcess> spawn_child(asio::any_io_executor executor, const SpawnOptions& options);

// The status of a child whose end has already been collected, if it has.
std::optional<ExitStatus> collected_exit_status(const ChildProcess& child);

// Kills the child and its process group at once (SIGKILL; on Windows the
// process is terminated with exit code 1): nothing is asked of the child and
// it gets no chance to clean up. An already exited child that was not yet
// collected counts as ended; its group is ended with it, while its id cannot
// be taken by another.
Result<void> kill_child_and_group(ChildProcess& child);

// Whether the collected child ended of kill_child_and_group, rather than on
// its own before the kill reached it (it exited, or died of a signal not
// ours). Where the system cannot tell the two apart, a kill sent counts.
bool ended_by_our_kill(const ChildProcess& child);

// Waits until the child has ended and collects its status, never holding
// the server's thread while the child runs (see ChildHandle). Cancellable.
Task<Result<ExitStatus>> wait_for_exit(ChildProcess& child);

}  // namespace tidewharf::platform
