#include "runtime/run_blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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
    EXPECT_NE(worker, home);
    EXPECT_EQ(std::this_thread::get_id(), home);

    co_await run_blocking([] {});
    bool threw = false;
    try {
      co_await run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& error) {
      threw = std::string(error.what()) == "disk gone";
    }
    EXPECT_TRUE(threw);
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
