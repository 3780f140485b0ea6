/*
 * Checks a shutdown flag that is raised through one sender and read by its receivers, from the
 * first wait to the point where no receiver is left.
 */
#include <gtest/gtest.h>

#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "support/run_async.hpp"

namespace tidewharf::shutdown_watch_test {
namespace {

using namespace std::chrono_literals;

TEST(ShutdownWatch, WakesWaitersOnceAndKeepsTheValueForLateReceivers) {
  testing_support::run_async([]() -> Task<void> {
    ShutdownWatch watch = shutdown_watch();
    auto early = std::make_shared<ShutdownReceiver>(shutdown_receiver());
    EXPECT_FALSE(early->borrow());
    auto woke = std::make_shared<bool>(false);
    // The lambda takes its pointers as parameters, not captures: the closure is a temporary that
    // is gone before the coroutine resumes, while parameters live in its frame.
    auto waiter = spawn_task([](std::shared_ptr<ShutdownReceiver> receiver, std::shared_ptr<bool> woke) -> Task<void> {
      EXPECT_TRUE(co_await receiver->changed());
      *woke = true;
    }(early, woke));
    co_await sleep_for(10ms);
    EXPECT_FALSE(*woke);

    watch.send(true);
    co_await waiter.join();
    EXPECT_TRUE(*woke);
    EXPECT_TRUE(shutdown_receiver().borrow());

    // Draining ends once the last receiver is gone.
    auto late = spawn_task([](ShutdownReceiver receiver) -> Task<void> {
      co_await sleep_for(10ms);
      EXPECT_TRUE(receiver.borrow());
    }(shutdown_receiver()));
    // Holding `early` would keep its receiver alive, and the wait below would not return.
    early.reset();
    co_await watch.closed();
    EXPECT_TRUE(late.is_finished());
    release_shutdown_watch();
  });
}

}  // namespace
}  // namespace tidewharf::shutdown_watch_test
