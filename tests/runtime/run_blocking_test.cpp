#include "runtime/run_blocking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/system/system_error.hpp>

#include "runtime/limits.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::run_blocking_test {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing_support::ScopedLimits;
using testing_support::until;

TEST(RunBlocking, RunsOffTheRuntimeThreadAndResumesOnIt) {
  testing_support::run_async([]() -> Task<void> {
    auto home = std::this_thread::get_id();
    auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(*worker, home);
    EXPECT_EQ(std::this_thread::get_id(), home);

    EXPECT_TRUE((co_await run_blocking([] {})).ok());
  });
}

// Whatever the job ends with, the caller receives one Result: a value, the
// job's own Error, or the text of what it threw.
TEST(RunBlocking, GivesEveryOutcomeAsAResult) {
  testing_support::run_async([]() -> Task<void> {
    auto value = co_await run_blocking([] { return 7; });
    static_assert(std::is_same_v<decltype(value), Result<int>>);
    EXPECT_TRUE(value.ok() && *value == 7);

    auto thrown = co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    EXPECT_EQ(thrown.ok() ? "" : thrown.error().display(), "disk gone");

    auto thrown_void = co_await run_blocking([] { throw std::runtime_error("no space left"); });
    static_assert(std::is_same_v<decltype(thrown_void), Result<void>>);
    EXPECT_EQ(thrown_void.ok() ? "" : thrown_void.error().display(), "no space left");

    auto system = co_await run_blocking([]() -> int {
      throw boost::system::system_error(make_error_code(boost::system::errc::no_such_file_or_directory));
    });
    EXPECT_TRUE(!system.ok() && system.error().kind() == ErrorKind::NotFound);

    // A job that returns a Result gives it as it is, not wrapped once more.
    auto failed = co_await run_blocking([]() -> Result<std::string> { return Error("The file is gone."); });
    static_assert(std::is_same_v<decltype(failed), Result<std::string>>);
    EXPECT_EQ(failed.ok() ? "" : failed.error().display(), "The file is gone.");
    auto text = co_await run_blocking([]() -> Result<std::string> { return std::string("read"); });
    EXPECT_EQ(text.ok() ? *text : "", "read");
  });
}

TEST(RunBlocking, CancelledWaitAbandonsTheResult) {
  std::atomic<bool> release{false};
  testing_support::run_async([&]() -> Task<void> {
    auto outcome = co_await (run_blocking([&] {
                               while (!release) std::this_thread::sleep_for(1ms);
                               return 1;
                             }) ||
                             sleep_for(5ms));
    EXPECT_EQ(outcome.index(), 1u);
    release = true;
  });
}

TEST(RunBlocking, AJobOfAClosedOwnerNeverStarts) {
  testing_support::run_async([]() -> Task<void> {
    WorkOwner owner;
    owner.close();
    bool ran = false;
    auto job = [&ran] { ran = true; };
    auto outcome = co_await run_blocking(std::move(job), owner);
    EXPECT_EQ(outcome.ok() ? "" : outcome.error().display(), "The blocking job was dropped.");
    EXPECT_FALSE(ran);
  });
}

// Runs `job` as `owner`'s and writes down `name` once it has run.
Task<void> run_as(WorkOwner owner, std::string name, std::vector<std::string>* ran) {
  auto job = [] {};
  auto outcome = co_await run_blocking(std::move(job), std::move(owner));
  ran->push_back(outcome.ok() ? name : name + " dropped");
}

// Occupies a pool thread until `release` is set.
Task<void> occupy(WorkOwner owner, std::atomic<bool>* release) {
  auto hold = [release] {
    while (!*release) std::this_thread::sleep_for(1ms);
  };
  (void)co_await run_blocking(std::move(hold), std::move(owner));
}

TEST(RunBlocking, OwnersWaitingForTheThreadsTakeTurnsAndALeftOwnersJobsNeverStart) {
  // One thread: the jobs end in the order they were handed out, which two
  // threads on a loaded machine would not keep.
  ScopedLimits one_thread("blocking_pool_threads=1");
  std::atomic<bool> release{false};
  testing_support::run_async([&]() -> Task<void> {
    WorkOwner flooding, other, leaving;
    // Every thread is busy with the flood's first jobs.
    const std::size_t threads = limit_items("blocking_pool_threads");
    std::vector<TaskHandle> busy;
    for (std::size_t i = 0; i < threads; ++i) busy.push_back(spawn_task(occupy(flooding, &release)));
    std::vector<std::string> ran;
    for (int i = 0; i < 6; ++i) spawn_task(run_as(flooding, "flood", &ran));
    spawn_task(run_as(leaving, "left", &ran));
    spawn_task(run_as(other, "other", &ran));
    EXPECT_TRUE(co_await until([&] { return Runtime::current().blocking_slots().in_use() == threads; }));
    for (int i = 0; i < 4; ++i) co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
    // Its browser went: what it asked for and has not started is dropped.
    leaving.close();
    Runtime::current().blocking_slots().drop(leaving);

    release = true;
    EXPECT_TRUE(co_await until([&] { return ran.size() == 8; }));
    // Without turns the other owner's job would have run after the whole
    // flood; with them it comes after one flood job at most (and the left
    // owner's job, dropped first).
    auto other_at = std::find(ran.begin(), ran.end(), "other") - ran.begin();
    EXPECT_LE(other_at, 2) << testing::PrintToString(ran);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "left dropped"), 1) << testing::PrintToString(ran);
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "flood"), 6);
    for (const TaskHandle& handle : busy) co_await handle.join();
  });
}

}  // namespace
}  // namespace tidewharf::run_blocking_test
