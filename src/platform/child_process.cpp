#include "platform/child_process.hpp"

#include <boost/process/v2/exit_code.hpp>
#include <boost/system/system_error.hpp>

#if defined(BOOST_PROCESS_V2_POSIX)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "runtime/limits.hpp"

extern char** environ;
#else
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <boost/process/v2/windows/default_launcher.hpp>
#endif

namespace tidewharf::platform {

namespace bp = boost::process::v2;

#if defined(BOOST_PROCESS_V2_POSIX)

namespace {

// One descriptor, closed on scope exit unless released.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) noexcept : fd_(fd) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~OwnedDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct PipeEnds {
  OwnedDescriptor read;
  OwnedDescriptor write;
};

// The server's ends of a started child's three pipes.
struct StartedChild {
  pid_t pid = -1;
  OwnedDescriptor input;
  OwnedDescriptor output;
  OwnedDescriptor diagnostics;
};

Error spawn_error(int code) {
  return Error::from_code(boost::system::error_code(code, boost::system::system_category()));
}

// Every step of a start that takes descriptors: 0, or the system's error
// number of the step that failed, with every descriptor it took closed again.
// Nothing here describes a failure: the caller
// does, once the descriptors are free again, so that describing the
// shortage of descriptors never meets it (a sanitized build reads memory
// through a pipe of its own to check it).
int start_child(const SpawnOptions& options, StartedChild& started) {
  PipeEnds input, output, diagnostics;
  for (PipeEnds* pipe : {&input, &output, &diagnostics}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pipe->read.reset(fds[0]);
    pipe->write.reset(fds[1]);
  }
  // A streaming agent writes in bursts: with room for more than the default
  // 64 kB it goes on writing while the server waits for a processor, rather
  // than stalling on a full pipe and leaving the server to wait for it in
  // turn. The program's size is the most an unprivileged process may ask for
  // by default (fs.pipe-max-size). Best effort: the system may refuse, and
  // the default serves too.
  (void)::fcntl(output.read.get(), F_SETPIPE_SZ, static_cast<int>(limit_bytes("agent_pipe_bytes")));

  posix_spawn_file_actions_t actions;
  if (int code = ::posix_spawn_file_actions_init(&actions)) return code;
  struct ActionsGuard {
    posix_spawn_file_actions_t* actions;
    ~ActionsGuard() { ::posix_spawn_file_actions_destroy(actions); }
  } actions_guard{&actions};
  posix_spawnattr_t attributes;
  if (int code = ::posix_spawnattr_init(&attributes)) return code;
  struct AttributesGuard {
    posix_spawnattr_t* attributes;
    ~AttributesGuard() { ::posix_spawnattr_destroy(attributes); }
  } attributes_guard{&attributes};

  // dup2 clears close-on-exec on the standard descriptors only; every other
  // descriptor of ours (listening sockets, other children's pipes) is closed,
  // so no child keeps another child's pipe open.
  int code = ::posix_spawn_file_actions_adddup2(&actions, input.read.get(), 0);
  if (!code) code = ::posix_spawn_file_actions_adddup2(&actions, output.write.get(), 1);
  if (!code) code = ::posix_spawn_file_actions_adddup2(&actions, diagnostics.write.get(), 2);
  if (!code && options.working_directory) {
    code = ::posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
  }
  if (!code) code = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The server ignores SIGPIPE for itself; the agent gets the default back,
  // and no signal mask of ours.
  sigset_t defaults;
  sigset_t empty;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::sigemptyset(&empty);
  if (!code) code = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!code) code = ::posix_spawnattr_setsigmask(&attributes, &empty);
  // A session of its own makes the child the leader of a new process group,
  // which the server ends with it (what a launcher starts goes too), and
  // leaves it without a controlling terminal: the terminal's Ctrl-C is the
  // server's to handle, and nothing an agent runs can stop on reading it.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
  flags |= POSIX_SPAWN_SETSID;
#else
  flags |= POSIX_SPAWN_SETPGROUP;
  if (!code) code = ::posix_spawnattr_setpgroup(&attributes, 0);
#endif
  if (!code) code = ::posix_spawnattr_setflags(&attributes, flags);
  if (code) return code;

  std::string program = options.program.native();
  std::vector<char*> argv;
  argv.reserve(options.arguments.size() + 2);
  argv.push_back(program.data());
  std::vector<std::string> arguments = options.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  code = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (code) return code;
  started.pid = pid;
  started.input = std::move(input.write);
  started.output = std::move(output.read);
  started.diagnostics = std::move(diagnostics.read);
  return 0;
}

}  // namespace

// posix_spawn rather than fork: the child runs no code of ours and no fork
// handlers, so it cannot deadlock on an allocator or Asio lock that another
// thread (the blocking pool) held at the moment of the fork, and a program
// that cannot be executed is reported by posix_spawn itself, with the failed
// child already collected.
Result<ChildProcess> spawn_child(asio::any_io_executor executor, const SpawnOptions& options) {
  StartedChild started;
  if (int code = start_child(options, started)) return spawn_error(code);
  // From here on a dropped child is killed and collected by its handle, and
  // a descriptor is released to its new owner only once that owner stands,
  // so that none is left open whatever fails.
  try {
    ChildProcess child{ChildHandle(executor, started.pid), std::nullopt, std::nullopt, std::nullopt,
                       ProcessGroup(started.pid)};
    child.stdin_pipe.emplace(executor, started.input.get());
    (void)started.input.release();
    child.stdout_pipe.emplace(executor, started.output.get());
    (void)started.output.release();
    child.stderr_pipe.emplace(executor, started.diagnostics.get());
    (void)started.diagnostics.release();
    return child;
  } catch (const boost::system::system_error& failure) {
    return Error::from_code(failure.code());
  }
}

#else

namespace {

Error system_error(DWORD code) {
  return Error::from_code(boost::system::error_code(static_cast<int>(code), boost::system::system_category()));
}

// The program starts suspended, joins the job and only then runs: whatever
// it starts is in the job from its first instruction on. A process it starts
// with CREATE_BREAKAWAY_FROM_JOB leaves the job, as a POSIX agent's new
// session leaves its group.
struct JoinJob {
  HANDLE job;
  DWORD* failure;

  bp::error_code on_setup(bp::windows::default_launcher& launcher, const bp::filesystem::path&, const std::wstring&) {
    launcher.creation_flags |= CREATE_SUSPENDED;
    return {};
  }
  bp::error_code on_success(bp::windows::default_launcher& launcher, const bp::filesystem::path&, const std::wstring&) {
    // Left suspended when it cannot join: spawn_child then ends it unrun.
    if (!::AssignProcessToJobObject(job, launcher.process_information.hProcess)) {
      *failure = ::GetLastError();
      return {};
    }
    ::ResumeThread(launcher.process_information.hThread);
    return {};
  }
};

}  // namespace

Result<ChildProcess> spawn_child(asio::any_io_executor executor, const SpawnOptions& options) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return system_error(::GetLastError());
  ProcessGroup group(job);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return system_error(::GetLastError());
  }
  asio::writable_pipe input(executor);
  asio::readable_pipe output(executor);
  asio::readable_pipe diagnostics(executor);
  bp::error_code code;
  DWORD join_failure = 0;
  bp::filesystem::path program(options.program.native());
  auto launch = [&](auto&&... extra) {
    return bp::default_process_launcher()(executor, code, program, options.arguments,
                                          bp::process_stdio{input, output, diagnostics}, JoinJob{job, &join_failure},
                                          extra...);
  };
  bp::process process = options.working_directory
                            ? launch(bp::process_start_dir{
                                  bp::filesystem::path(options.working_directory->native())})
                            : launch();
  if (code) return Error::from_code(code);
  if (join_failure != 0) {
    ::TerminateProcess(process.native_handle(), 1);
    return system_error(join_failure);
  }
  return ChildProcess{std::move(process), std::move(input), std::move(output), std::move(diagnostics),
                      std::move(group)};
}

#endif

namespace {

ExitStatus status_from_native(const ChildProcess& child, bp::native_exit_code_type native) {
#if defined(BOOST_PROCESS_V2_POSIX)
  if (WIFSIGNALED(native)) {
    int signal = WTERMSIG(native);
    if (child.kill_sent && signal == SIGKILL) return ExitStatus{1, 0};
    return ExitStatus{0, signal};
  }
  return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(native)), 0};
#else
  (void)child;
  return ExitStatus{static_cast<std::uint32_t>(native), 0};
#endif
}

}  // namespace

std::optional<ExitStatus> collected_exit_status(const ChildProcess& child) {
#if defined(BOOST_PROCESS_V2_POSIX)
  auto native = child.process.native_status();
  if (!native) return std::nullopt;
  return status_from_native(child, *native);
#else
  auto native = child.process.native_exit_code();
  if (bp::process_is_running(native)) return std::nullopt;
  return status_from_native(child, native);
#endif
}

bool ended_by_our_kill(const ChildProcess& child) {
  if (!child.kill_sent) return false;
#if defined(BOOST_PROCESS_V2_POSIX)
  auto native = child.process.native_status();
  return native && WIFSIGNALED(*native) && WTERMSIG(*native) == SIGKILL;
#else
  return true;
#endif
}

Result<void> kill_child_and_group(ChildProcess& child) {
  child.kill_sent = true;
  // The group first, and while the child is not collected yet, so that its
  // id still names this group and no other: a launcher's program, which would
  // otherwise run on without it, ends with it. The child itself is ended
  // below in any case, should it have left its group.
  auto group_ended = end_process_group(child.group);
#if defined(BOOST_PROCESS_V2_WINDOWS)
  if (::TerminateProcess(child.process.native_handle(), 1)) return group_ended;
  DWORD error = ::GetLastError();
  DWORD exit_code = 0;
  if (error == ERROR_ACCESS_DENIED &&
      ::GetExitCodeProcess(child.process.native_handle(), &exit_code) &&
      exit_code != STILL_ACTIVE) {
    return group_ended;
  }
  return Error::from_code(boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
#else
  // A child that exited but is not collected yet is a zombie: the kill
  // succeeds and changes nothing, which is what we want.
  if (auto killed = child.process.send_signal(SIGKILL); !killed) return killed;
  return group_ended;
#endif
}

Task<Result<ExitStatus>> wait_for_exit(ChildProcess& child) {
#if defined(BOOST_PROCESS_V2_POSIX)
  for (;;) {
    auto collected = child.process.collect();
    if (!collected) co_return std::move(collected).error();
    if (*collected) co_return status_from_native(child, *child.process.native_status());
    co_await child.process.may_have_ended();
  }
#else
  if (auto status = collected_exit_status(child)) co_return *status;
  auto [code, ignored] = co_await child.process.async_wait(asio::as_tuple(use_awaitable));
  (void)ignored;
  if (code == asio::error::operation_aborted) throw boost::system::system_error(code);
  if (code) co_return Error::from_code(code);
  co_return status_from_native(child, child.process.native_exit_code());
#endif
}

}  // namespace tidewharf::platform
