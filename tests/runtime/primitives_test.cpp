// The waiting primitives: values arrive, senders and receivers going away is
// seen, and a cancelled wait (the losing side of `||`) leaves nothing behind.

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/shared_future.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "runtime/unbounded_queue.hpp"
#include "runtime/watch.hpp"
#include "support/run_async.hpp"

namespace tidewharf::primitives_test {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing_support::run_async;

// Runs `wait` against a short sleep; true when the sleep won (the wait was
// cancelled).
template <class T>
Task<bool> times_out(Task<T> wait) {
  // `||` cancels the side that loses and gives a variant whose index tells which side won: 0 for
  // the wait, 1 for the sleep.
  auto outcome = co_await (std::move(wait) || sleep_for(5ms));
  co_return outcome.index() == 1;
}

TEST(OneShot, DeliversValueOrReportsDroppedSender) {
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_oneshot<std::string>();
    // The sender is a parameter, not a capture: parameters are kept in the coroutine's frame,
    // while captures would die with the temporary lambda before the task has finished. The other
    // spawned lambdas with state do the same.
    spawn_task([](OneShotSender<std::string> s) -> Task<void> {
      co_await sleep_for(1ms);
      EXPECT_TRUE(s.send("allow"));
    }(std::move(sender)));
    // The receive begins before the send, which comes 1 ms later, so this covers waking a waiter
    // and not just picking up a ready value.
    EXPECT_EQ(co_await receiver.receive(), std::optional<std::string>("allow"));

    auto [dropped_sender, waiting] = make_oneshot<int>();
    spawn_task([](OneShotSender<int> s) -> Task<void> {
      co_await sleep_for(1ms);
      (void)s;  // dropped here without sending
    }(std::move(dropped_sender)));
    // The sender ends with the frame of its task, and that alone must wake the receiver, with no
    // value.
    EXPECT_EQ(co_await waiting.receive(), std::nullopt);
  });
}

TEST(OneShot, CancelledReceiveCanBeRepeatedAndSendSeesGoneReceiver) {
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_oneshot<int>();
    EXPECT_TRUE(co_await times_out(receiver.receive()));
    // A cancelled receive ends only that wait. If it counted as the receiver leaving, the send
    // below would fail.
    EXPECT_TRUE(sender.receiver_alive());
    EXPECT_TRUE(sender.send(7));
    EXPECT_EQ(co_await receiver.receive(), std::optional<int>(7));

    auto [lonely_sender, gone] = make_oneshot<int>();
    { auto discard = std::move(gone); }
    // Moving the receiver into a block-local variable destroyed it at the closing brace, so nobody
    // is left to take a value and send() reports false.
    EXPECT_FALSE(lonely_sender.receiver_alive());
    EXPECT_FALSE(lonely_sender.send(1));
  });
}

TEST(Watch, ReceiversSeeChangesAndSenderWaitsForThemToLeave) {
  run_async([]() -> Task<void> {
    WatchSender<bool> sender(false);
    auto early = sender.subscribe();
    EXPECT_FALSE(early.borrow());
    // A fresh receiver waits for the next change only.
    EXPECT_TRUE(co_await times_out(early.changed()));

    // The task gets a copy of the sender. The original stays here, so the end of the task does not
    // look like every sender leaving.
    spawn_task([](WatchSender<bool> s) -> Task<void> {
      co_await sleep_for(1ms);
      s.send(true);
    }(sender));
    EXPECT_TRUE(co_await early.changed());
    EXPECT_TRUE(early.borrow());

    // Subscribed after the change: reads true at once, has nothing new to wait for.
    auto late = sender.subscribe();
    EXPECT_TRUE(late.borrow());
    EXPECT_TRUE(co_await times_out(late.changed()));

    // `early` and `late` both count, and the cancelled waits on them have not changed that number.
    EXPECT_EQ(sender.receiver_count(), 2u);
    EXPECT_TRUE(co_await times_out(sender.closed()));
    // Both receivers move into the task and go when it ends, which is what closed() below waits
    // for.
    spawn_task([](WatchReceiver<bool> a, WatchReceiver<bool> b) -> Task<void> {
      co_await sleep_for(1ms);
      (void)a;
      (void)b;
    }(std::move(early), std::move(late)));
    co_await sender.closed();
    EXPECT_EQ(sender.receiver_count(), 0u);
  });
}

TEST(Watch, WaitEndsWhenEverySenderIsGone) {
  run_async([]() -> Task<void> {
    // Held by pointer so that the task can destroy the only sender at a chosen moment while the
    // receiver is waiting.
    auto sender = std::make_unique<WatchSender<int>>(0);
    auto receiver = sender->subscribe();
    spawn_task([](std::unique_ptr<WatchSender<int>> s) -> Task<void> {
      co_await sleep_for(1ms);
      s.reset();
    }(std::move(sender)));
    // false means that no change can come any more, as opposed to true for a new value.
    EXPECT_FALSE(co_await receiver.changed());
  });
}

TEST(SharedFuture, EveryHolderGetsTheValueAndCancelledHoldersLeaveNoWaiter) {
  run_async([]() -> Task<void> {
    SharedPromise<int> promise;
    auto future = promise.future();
    EXPECT_TRUE(co_await times_out(future.wait()));
    int woken = 0;
    for (int i = 0; i < 3; ++i) {
      spawn_task([](SharedFuture<int> f, int& count) -> Task<void> {
        EXPECT_EQ(co_await f.wait(), 42);
        ++count;
      }(future, woken));
    }
    // Gives the three tasks time to reach their wait, so that set() has to wake several waiters at
    // once.
    co_await sleep_for(1ms);
    promise.set(42);
    // The first value stays: every holder must still read 42.
    promise.set(43);  // ignored
    EXPECT_EQ(co_await future.wait(), 42);
    // The woken tasks need a turn to raise the count. It is a local passed by reference, so they
    // must also be done before this coroutine ends.
    co_await sleep_for(1ms);
    EXPECT_EQ(woken, 3);
  });
}

TEST(Queue, KeepsOrderAcrossProducersAndEndsWhenClosedOrSendersGone) {
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_queue<int>();
    auto second = sender;
    EXPECT_TRUE(second.same_queue(sender));
    sender.send(1);
    second.send(2);
    EXPECT_EQ(co_await receiver.receive(), std::optional<int>(1));
    EXPECT_EQ(co_await receiver.receive(), std::optional<int>(2));
    // A cancelled receive loses nothing that arrives later.
    EXPECT_TRUE(co_await times_out(receiver.receive()));
    sender.send(3);
    EXPECT_EQ(co_await receiver.receive(), std::optional<int>(3));

    // Closing from the receiving side turns senders away at once, and with nothing queued the next
    // receive ends without a value.
    receiver.close();
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(4));
    EXPECT_EQ(co_await receiver.receive(), std::nullopt);

    auto [only, rx] = make_queue<int>();
    only.send(5);
    { auto gone = std::move(only); }
    // An item sent before the last sender left is still delivered; the end of the queue shows only
    // after it.
    EXPECT_EQ(co_await rx.receive(), std::optional<int>(5));
    EXPECT_EQ(co_await rx.receive(), std::nullopt);
  });
}

TEST(Queue, ReadinessRacedAgainstATimerTakesNothing) {
  // The shape of a writer that also keeps a timer: waits race the timer,
  // takes happen outside the race. Every item must come out exactly once,
  // however often the timer wins.
  constexpr int kItems = 2000;
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_queue<int>();
    spawn_task([](QueueSender<int> s) -> Task<void> {
      for (int i = 0; i < kItems; ++i) {
        s.send(i);
        // Yielding after every third item lets the reader run in between, so it meets both an
        // empty queue and one with several items.
        if (i % 3 == 0) co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
      }
    }(std::move(sender)));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::vector<int> taken;
    int timer_wins = 0;
    while (!receiver.finished()) {
      // An expiry of zero makes the timer ready almost at once, so it often beats the queue.
      timer.expires_after(0ms);
      // ready() only reports that there is something to take. Racing receive() instead could lose
      // an item that was already taken when the timer won.
      auto first = co_await (receiver.ready() || timer.async_wait(use_awaitable));
      timer_wins += first.index() == 1;
      while (auto item = receiver.try_receive()) taken.push_back(*item);
    }
    std::vector<int> expected(kItems);
    std::iota(expected.begin(), expected.end(), 0);
    // Comparing with 0 to 1999 in order catches lost, repeated and reordered items alike.
    EXPECT_EQ(taken, expected);
    // Had the timer never won, the race would not have been tested at all.
    EXPECT_GT(timer_wins, 0);
  });
}

TEST(Queue, WeightIsCountedUntilTakenAndAbandoningDropsEverything) {
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_queue<std::string>();
    sender.send("abc", 3);
    sender.send("de", 2);
    EXPECT_EQ(sender.queued_weight(), 5u);
    EXPECT_EQ(co_await receiver.receive(), std::optional<std::string>("abc"));
    EXPECT_EQ(sender.queued_weight(), 2u);
    // The peak remembers the 3 + 2 queued together and does not fall when an item is taken.
    EXPECT_EQ(sender.peak_weight(), 5u);
    sender.abandon();
    EXPECT_TRUE(sender.is_closed());
    EXPECT_EQ(sender.queued_weight(), 0u);
    EXPECT_FALSE(sender.send("f", 1));
    EXPECT_TRUE(receiver.finished());
    EXPECT_EQ(co_await receiver.receive(), std::nullopt);

    // Items nobody can take any more are released with the receiver.
    auto [other, gone] = make_queue<std::shared_ptr<int>>();
    auto item = std::make_shared<int>(1);
    other.send(item, 1);
    { auto discard = std::move(gone); }
    // The queue held a second reference to the item. A count of 1 shows that it was released with
    // the receiver, although the sender `other` is still alive.
    EXPECT_EQ(item.use_count(), 1);
    EXPECT_EQ(other.queued_weight(), 0u);
  });
}

TEST(Queue, LargestWeightFollowsTheItemsNotTakenYet) {
  // Weights sent, then how many are taken before each look, with the largest
  // of those left: a larger item leaving uncovers the next largest behind it.
  auto [sender, receiver] = make_queue<int>();
  EXPECT_EQ(sender.largest_weight(), 0u);
  for (std::size_t weight : {4u, 9u, 2u, 7u, 7u, 1u}) sender.send(0, weight);
  // The index is the number of items taken. Taking 4 leaves 9 as the largest, taking 9 uncovers 7,
  // and since there are two sevens it stays 7 until the second one is taken at index 5, which
  // leaves 1.
  const std::vector<std::size_t> largest_after_each_take = {9, 9, 7, 7, 7, 1, 0};
  EXPECT_EQ(sender.largest_weight(), 9u);
  for (std::size_t taken = 1; taken < largest_after_each_take.size(); ++taken) {
    ASSERT_TRUE(receiver.try_receive());
    EXPECT_EQ(sender.largest_weight(), largest_after_each_take[taken]) << "after taking " << taken;
  }
  // The smaller item goes first here, so the later 5 must take over as the largest although 3 is
  // ahead of it.
  sender.send(0, 3);
  sender.send(0, 5);
  EXPECT_EQ(sender.largest_weight(), 5u);
  sender.abandon();
  EXPECT_EQ(sender.largest_weight(), 0u);
}

TEST(OneShot, ReadinessRacedLeavesTheValueToTake) {
  run_async([]() -> Task<void> {
    auto [sender, receiver] = make_oneshot<int>();
    sender.send(9);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(0ms);
    (void)co_await (receiver.ready() || timer.async_wait(use_awaitable));
    EXPECT_EQ(receiver.take(), std::optional<int>(9));
    // take() empties the receiver, so a second call finds nothing.
    EXPECT_EQ(receiver.take(), std::nullopt);
  });
}

TEST(SpawnTask, HandleReportsFinishCrashAndAbort) {
  run_async([]() -> Task<void> {
    auto finished = spawn_task([]() -> Task<void> { co_return; }());
    EXPECT_EQ((co_await finished.join()).end, TaskEnd::Finished);

    auto crashed = spawn_task([]() -> Task<void> {
      co_await sleep_for(1ms);
      throw std::runtime_error("boom");
    }());
    auto crash = co_await crashed.join();
    EXPECT_EQ(crash.end, TaskEnd::Crashed);
    EXPECT_TRUE(crash.exception != nullptr);

    auto [sender, receiver] = make_oneshot<int>();
    // The sender stays in this scope and sends nothing, so only abort() can end this task's wait.
    auto stuck = spawn_task([](OneShotReceiver<int> r) -> Task<void> {
      co_await r.receive();
      ADD_FAILURE() << "the aborted task went on";
    }(std::move(receiver)));
    co_await sleep_for(1ms);
    EXPECT_FALSE(stuck.is_finished());
    stuck.abort();
    EXPECT_EQ((co_await stuck.join()).end, TaskEnd::Aborted);
    // The receiver was in the aborted task's frame; that it is gone shows the frame was destroyed
    // and not just left suspended.
    EXPECT_FALSE(sender.receiver_alive());
  });
}

// Lets every ready handler run until the task has ended: its end is the
// event waited for, however long the machine takes.
Task<void> until_finished(const TaskHandle& task) {
  // Polls instead of calling join(), because a join would count as somebody awaiting the crash and
  // keep its ERROR line from being written.
  auto executor = co_await asio::this_coro::executor;
  while (!task.is_finished()) co_await asio::post(executor, asio::use_awaitable);
}

// A task that throws while nobody joins it leaves exactly one ERROR line
// with the exception's text; a joined crash, an abort and a cancelled wait
// leave none.
TEST(SpawnTask, CrashThatNobodyJoinsIsLoggedOnce) {
  std::string logged;
  run_async([&]() -> Task<void> {
    // The log level is shared by the whole program, so it is set back to Error once the output has
    // been captured.
    log::install(log::Level::Info);
    ::testing::internal::CaptureStderr();
    {
      auto unjoined = spawn_task([]() -> Task<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("the disk is gone");
      }());
      auto joined = spawn_task([]() -> Task<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("read by its joiner");
      }());
      // operation_aborted is how asio reports a cancelled wait, so a task that ends with it is not
      // logged as a crash.
      auto cancelled = spawn_task([]() -> Task<void> {
        co_await sleep_for(1ms);
        throw boost::system::system_error(asio::error::operation_aborted);
      }());
      auto [sender, receiver] = make_oneshot<int>();
      auto aborted = spawn_task([](OneShotReceiver<int> r) -> Task<void> { co_await r.receive(); }(std::move(receiver)));
      // Aborted straight after being spawned, without first giving it time to reach its wait.
      aborted.abort();
      EXPECT_EQ((co_await joined.join()).end, TaskEnd::Crashed);
      // These waits end before the capture is read, so each task has finished and its handle is
      // gone by then.
      co_await until_finished(unjoined);
      co_await until_finished(cancelled);
      co_await until_finished(aborted);
    }
    logged = ::testing::internal::GetCapturedStderr();
    log::install(log::Level::Error);
  });
  std::size_t errors = 0;
  // Counts each "ERROR" in the output, going on one character after the last find so that the same
  // one is not found again.
  for (std::size_t at = logged.find("ERROR"); at != std::string::npos; at = logged.find("ERROR", at + 1)) ++errors;
  EXPECT_EQ(errors, 1u) << logged;
  EXPECT_NE(logged.find("ERROR A task ended with an error that nobody awaited. error=the disk is gone\n"),
            std::string::npos)
      << logged;
}

}  // namespace
}  // namespace tidewharf::primitives_test
