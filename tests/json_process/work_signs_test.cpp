// What the quiet rule measures of an agent's processes, with real process
// groups: the processor time of the group's processes, however deep below
// the leader and whether still running or collected by their parent, not
// that of a process that left the group; and the measure reads the group's
// own processes, not every process of the machine.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process_group.hpp"
#include "support/eventually.hpp"
#include "support/temporary_directory.hpp"

extern char** environ;

namespace tidewharf::work_signs_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;

// `argv` started in a session and group of its own, as the server starts an
// agent; ended with its group.
class Started {
 public:
  explicit Started(std::vector<std::string> argv, bool own_group = true) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (own_group) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    EXPECT_EQ(::posix_spawn(&pid_, pointers[0], nullptr, &attributes, pointers.data(), environ), 0);
    ::posix_spawnattr_destroy(&attributes);
  }
  ~Started() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  platform::ProcessGroup group() const { return platform::ProcessGroup(pid_); }

 private:
  pid_t pid_ = 0;
};

Started shell(const std::string& script) { return Started({"/bin/sh", "-c", script}); }

std::chrono::milliseconds group_time(const Started& started) {
  auto used = platform::group_processor_time(started.group());
  EXPECT_TRUE(used.has_value());
  return std::chrono::duration_cast<std::chrono::milliseconds>(used.value_or(0ns));
}

// The processor time a process has used itself, from its stat line.
std::chrono::milliseconds own_time(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  if (text.empty()) return 0ms;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::int64_t ticks = 0;
  for (int index = 0; index <= 12 && fields >> field; ++index) {
    if (index == 11 || index == 12) ticks += std::stoll(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

int read_pid(const fs::path& file) {
  int pid = 0;
  EXPECT_TRUE(eventually([&] {
    std::ifstream(file) >> pid;
    return pid > 0;
  }));
  return pid;
}

constexpr const char* kSpin = "while :; do :; done";

TEST(WorkSigns, TheGroupsProcessesCountHoweverDeepAndOnceCollected) {
  testing_support::TemporaryDirectory scratch("tidewharf-work-signs");
  const fs::path done = scratch.path / "done";
  struct Case {
    std::string name;
    std::string script;  // the leader's
    fs::path wait_for;   // a file the script writes once its work is done
  };
  const Case cases[] = {
      // A launcher's program's own child works.
      {"grandchild", std::string("(sh -c '") + kSpin + "' & wait) & wait", {}},
      // A child worked, ended and was collected: its time is its parent's now.
      {"collected", "i=0; (while [ $i -lt 400000 ]; do i=$((i+1)); done); echo > " + done.string() + "; exec sleep 600",
       done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started leader = shell(c.script);
    if (!c.wait_for.empty()) {
      ASSERT_TRUE(eventually([&] { return fs::exists(c.wait_for); }));
    }
    EXPECT_TRUE(eventually([&] { return group_time(leader) >= 50ms; })) << group_time(leader).count();
  }
}

TEST(WorkSigns, AProcessThatLeftTheGroupDoesNotCount) {
  testing_support::TemporaryDirectory scratch("tidewharf-work-signs");
  const fs::path daemon_pid = scratch.path / "daemon";
  Started leader = shell(std::string("setsid sh -c '") + kSpin + "' & echo $! > " + daemon_pid.string() + "; exec sleep 600");
  const int daemon = read_pid(daemon_pid);
  ASSERT_GT(daemon, 0);
  // The daemon leads a group of its own, which ends with the test.
  struct EndsGroup {
    pid_t group;
    ~EndsGroup() { ::kill(-group, SIGKILL); }
  } ending{daemon};
  ASSERT_TRUE(eventually([&] { return own_time(daemon) >= 300ms; }));
  EXPECT_LT(group_time(leader), 100ms);
}

// The read system calls the test process has made so far.
std::uint64_t reads_made() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("syscr:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

TEST(WorkSigns, MeasuringAGroupReadsItsOwnProcessesNotTheMachines) {
  // Many other processes on the machine, as a server running hundreds of
  // agents has; the group measured is a leader with one child.
  constexpr int kOthers = 300;
  std::vector<std::unique_ptr<Started>> others;
  for (int i = 0; i < kOthers; ++i) others.push_back(std::make_unique<Started>(std::vector<std::string>{"/bin/sleep", "600"}, false));
  Started leader = shell("sleep 600 & wait");
  const std::uint64_t before = reads_made();
  (void)group_time(leader);
  const std::uint64_t reads = reads_made() - before;
  // A file or two per process of the group and per thread, and the reads
  // of the count itself.
  EXPECT_LT(reads, 32u) << reads;
}

}  // namespace
}  // namespace tidewharf::work_signs_test
