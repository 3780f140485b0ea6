// The wait for a child's end runs on the one thread that runs every task of
// the server: whatever the system tells of a child that still runs, nothing
// holds that thread meanwhile, and the end is collected once it comes.

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

extern char** environ;

namespace tidewharf::child_process_test {
namespace {

using platform::ChildProcess;

// A child that runs until the test ends it. A wait that held the thread
// would let the test go on only once the child ended by itself.
platform::SpawnOptions living_child() { return {"/bin/sleep", {"20"}, std::nullopt}; }

struct Seen {
  bool ran = false;
  bool wait_was_over = false;
  bool child_lived = false;
};

// Runs once the thread is free for the tasks that wait their turn: looks
// at the wait and the child, then ends the child.
Task<void> look_then_end(ChildProcess& child, const bool& wait_over, Seen& seen) {
  // A task starts at once, within its spawner's step; its turn comes after.
  co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
  seen.ran = true;
  seen.wait_was_over = wait_over;
  seen.child_lived = !platform::collected_exit_status(child) && ::kill(child.process.id(), 0) == 0;
  EXPECT_TRUE(platform::kill_child_and_group(child).ok());
}

// Waits for the child's end beside a task that ends it: the wait must still
// be on when that task runs, and then end with the child.
Task<void> wait_beside_its_end(Result<ChildProcess>& child) {
  EXPECT_TRUE(child.ok());
  if (!child) co_return;
  bool wait_over = false;
  Seen seen;
  TaskHandle looking = spawn_task(look_then_end(*child, wait_over, seen));
  auto status = co_await platform::wait_for_exit(*child);
  wait_over = true;
  co_await looking.join();
  EXPECT_TRUE(seen.ran) << "the wait ended before any other task ran";
  EXPECT_FALSE(seen.wait_was_over) << "the wait ended while the child still ran";
  EXPECT_TRUE(seen.child_lived);
  EXPECT_TRUE(status.ok()) << status.error().display();
  // Ended by the server's own kill, as a terminated agent reports it.
  if (status) {
    EXPECT_EQ(*status, (platform::ExitStatus{1, 0}));
  }
}

// A descriptor whose readiness the reactor has read is closed before that
// readiness is handed on; the new child's pidfd, registered next, takes the
// closed descriptor's place in the reactor and receives that readiness while
// the child runs.
Task<void> pidfd_handed_a_closed_descriptors_readiness() {
  auto executor = co_await asio::this_coro::executor;
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  auto closed = std::make_unique<asio::posix::stream_descriptor>(executor, ends[0]);
  closed->async_wait(asio::posix::descriptor_base::wait_read, [](boost::system::error_code) {});
  EXPECT_EQ(::write(ends[1], "x", 1), 1);
  // Resumed after the reactor has read the pipe's readiness and queued it.
  co_await asio::post(executor, use_awaitable);
  closed.reset();
  auto child = platform::spawn_child(executor, living_child());
  if (child) {
    EXPECT_TRUE(child->process.has_exit_notice());
  }
  co_await wait_beside_its_end(child);
  ::close(ends[1]);
}

// Every descriptor is in use when the handle on a started child is made: no
// pidfd can be opened, and the end is polled for. (A start frees the child's
// ends of its pipes before it makes the handle, so descriptors that run out
// then are another task's doing; the handle is made here by hand.)
Task<void> no_descriptor_left_for_a_pidfd() {
  auto executor = co_await asio::this_coro::executor;
  // The reactor and its timers are in place before the descriptors run out.
  co_await sleep_for(std::chrono::milliseconds(0));
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  // A session of its own, as the server's children have: ending its group
  // must not end the test.
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const platform::SpawnOptions options = living_child();
  std::string program = options.program.native();
  std::string argument = options.arguments.front();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) co_return;
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  platform::ChildHandle handle(executor, pid);
  for (int fd : taken) ::close(fd);
  EXPECT_FALSE(handle.has_exit_notice());
  Result<ChildProcess> child(
      ChildProcess{std::move(handle), std::nullopt, std::nullopt, std::nullopt, platform::ProcessGroup(pid)});
  co_await wait_beside_its_end(child);
}

TEST(ChildProcess, AWaitForAChildThatRunsNeverHoldsTheThread) {
  struct Case {
    const char* name;
    std::function<Task<void>()> scenario;
  };
  const std::vector<Case> cases = {
      {"its pidfd receives another descriptor's readiness", pidfd_handed_a_closed_descriptors_readiness},
      {"no descriptor is left for a pidfd", no_descriptor_left_for_a_pidfd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::run_async(c.scenario);
  }
}

// A child dropped while it runs is killed and collected, without a wait on
// the thread: no process of it is left, not even its entry in the process
// table.
TEST(ChildProcess, ADroppedChildIsKilledAndCollected) {
  int pid = 0;
  testing_support::run_async([&]() -> Task<void> {
    auto executor = co_await asio::this_coro::executor;
    {
      auto child = platform::spawn_child(executor, living_child());
      EXPECT_TRUE(child.ok());
      if (!child) co_return;
      pid = child->process.id();
    }
    // Collected once it has ended, on this thread, between other tasks.
    EXPECT_TRUE(co_await testing_support::until([pid] { return ::kill(pid, 0) != 0; }));
  });
  ASSERT_NE(pid, 0);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tidewharf::child_process_test
