// FairSlots: the owners that wait take the slots in turn, each owner's waits
// in order, an owner that joins ahead first but never twice in a row; a
// dropped or cancelled wait takes nothing; a slot goes back when
// it is destroyed, even after the slots are gone.

#include "runtime/fair_slots.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/spawn_task.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

namespace tidewharf::fair_slots_test {
namespace {

using testing_support::run_async;
using testing_support::until;

// Lets every task spawned so far run to its first wait.
Task<void> let_others_run() {
  for (int i = 0; i < 4; ++i) co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
}

// Takes a slot, writes down `name` (or that the wait was dropped) and gives
// the slot back.
Task<void> take_turn(FairSlots slots, WorkOwner owner, std::string name, std::vector<std::string>* order) {
  FairSlots::Slot slot = co_await slots.acquire(owner);
  order->push_back(slot ? name : name + " dropped");
}

TEST(FairSlots, OwnersThatWaitTakeTheSlotInTurnEachInItsOwnOrder) {
  run_async([]() -> Task<void> {
    FairSlots slots(1);
    WorkOwner a, b, c;
    FairSlots::Slot held = co_await slots.acquire(WorkOwner());
    EXPECT_EQ(slots.in_use(), 1u);
    std::vector<std::string> order;
    // One owner floods in first; the others come after it.
    for (const char* name : {"a1", "a2", "a3"}) spawn_task(take_turn(slots, a, name, &order));
    spawn_task(take_turn(slots, b, "b1", &order));
    for (const char* name : {"c1", "c2"}) spawn_task(take_turn(slots, c, name, &order));
    co_await let_others_run();
    EXPECT_TRUE(order.empty());

    held = FairSlots::Slot();
    EXPECT_TRUE(co_await until([&] { return order.size() == 6; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2", "a3"}));
    EXPECT_EQ(slots.in_use(), 0u);
  });
}

// One wait: its owner (an index), its name, how its owner joins the turns,
// and the name of the wait its owner begins again while it holds this one's
// slot (none when empty).
struct Arrival {
  std::size_t owner;
  std::string name;
  FairSlots::Joins joins = FairSlots::Joins::Behind;
  std::string again = {};
};

Task<void> take_turn_joining(FairSlots slots, WorkOwner owner, Arrival arrival, std::vector<std::string>* order) {
  FairSlots::Slot slot = co_await slots.acquire(owner, arrival.joins);
  order->push_back(arrival.name);
  if (arrival.again.empty()) co_return;
  spawn_task(take_turn_joining(slots, owner, Arrival{arrival.owner, arrival.again, arrival.joins, ""}, order));
  co_await let_others_run();
}

TEST(FairSlots, AnOwnerThatJoinsAheadGoesFirstButNeverTwiceInARow) {
  using enum FairSlots::Joins;
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;  // in this order, while the slot is held
    std::vector<std::string> served;
  };
  const Case cases[] = {
      {"ahead of an owner that waits long", {{0, "r1"}, {0, "r2"}, {0, "r3"}, {1, "p1", Ahead}},
       {"p1", "r1", "r2", "r3"}},
      {"its waits take turns with the others'", {{0, "r1"}, {0, "r2"}, {1, "p1", Ahead}, {1, "p2", Ahead}},
       {"p1", "r1", "p2", "r2"}},
      {"coming back after its turn, behind", {{0, "r1"}, {0, "r2"}, {1, "p1", Ahead, "p2"}},
       {"p1", "r1", "p2", "r2"}},
      {"behind, in turn", {{0, "r1"}, {0, "r2"}, {1, "p1"}}, {"r1", "p1", "r2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_async([&c]() -> Task<void> {
      FairSlots slots(1);
      const WorkOwner owners[2];
      FairSlots::Slot held = co_await slots.acquire(WorkOwner());
      std::vector<std::string> order;
      for (const Arrival& arrival : c.arrivals) spawn_task(take_turn_joining(slots, owners[arrival.owner], arrival, &order));
      co_await let_others_run();
      EXPECT_TRUE(order.empty());

      held = FairSlots::Slot();
      EXPECT_TRUE(co_await until([&] { return order.size() == c.served.size(); }));
      EXPECT_EQ(order, c.served);
    });
  }
}

TEST(FairSlots, SlotsAreTakenAtOnceWhileOneIsFreeAndNobodyWaits) {
  run_async([]() -> Task<void> {
    FairSlots slots(2);
    WorkOwner owner;
    FairSlots::Slot first = co_await slots.acquire(owner);
    FairSlots::Slot second = co_await slots.acquire(owner);
    EXPECT_TRUE(first && second);
    EXPECT_EQ(slots.in_use(), 2u);
    std::vector<std::string> order;
    spawn_task(take_turn(slots, owner, "third", &order));
    co_await let_others_run();
    EXPECT_TRUE(order.empty());
    first = FairSlots::Slot();
    EXPECT_TRUE(co_await until([&] { return order.size() == 1; }));
    EXPECT_EQ(slots.in_use(), 1u);
  });
}

TEST(FairSlots, DroppedAndCancelledWaitsTakeNothing) {
  run_async([]() -> Task<void> {
    FairSlots slots(1);
    WorkOwner leaving, staying;
    FairSlots::Slot held = co_await slots.acquire(staying);
    std::vector<std::string> order;
    spawn_task(take_turn(slots, leaving, "l1", &order));
    TaskHandle cancelled = spawn_task(take_turn(slots, staying, "cancelled", &order));
    spawn_task(take_turn(slots, leaving, "l2", &order));
    spawn_task(take_turn(slots, staying, "s1", &order));
    co_await let_others_run();

    // The dropped owner's waits end at once, without a slot.
    slots.drop(leaving);
    cancelled.abort();
    EXPECT_TRUE(co_await until([&] { return order.size() == 2 && cancelled.is_finished(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"l1 dropped", "l2 dropped"}));

    held = FairSlots::Slot();
    EXPECT_TRUE(co_await until([&] { return order.size() == 3; }));
    EXPECT_EQ(order.back(), "s1");
    EXPECT_EQ(slots.in_use(), 0u);
  });
}

TEST(FairSlots, ASlotOutlivesItsSlots) {
  run_async([]() -> Task<void> {
    FairSlots::Slot kept;
    {
      FairSlots slots(1);
      kept = co_await slots.acquire(WorkOwner());
      EXPECT_TRUE(kept);
    }
    // Giving it back finds nothing to give it to.
    EXPECT_FALSE(kept);
    kept = FairSlots::Slot();
  });
}

}  // namespace
}  // namespace tidewharf::fair_slots_test
