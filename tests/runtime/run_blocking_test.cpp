#include "runtime/run_blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>

#include <boost/system/system_error.hpp>

#include "runtime/sleep.hpp"
#include "support/run_async.hpp"

namespace tidewharf {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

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

}  // namespace
}  // namespace tidewharf
