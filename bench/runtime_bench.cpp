// How fast items cross the runtime's unbounded queue between two tasks: every
// agent line and every outgoing browser frame takes this road.

#include <benchmark/benchmark.h>

#include "runtime/runtime.hpp"
#include "runtime/spawn_task.hpp"
#include "runtime/unbounded_queue.hpp"

namespace {

void queue_round_trip(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tidewharf::Runtime runtime;
    long received = runtime.block_on([items]() -> tidewharf::Task<long> {
      auto [sender, receiver] = tidewharf::make_queue<int>();
      tidewharf::spawn_task([](tidewharf::QueueSender<int> out, int n) -> tidewharf::Task<void> {
        for (int i = 0; i < n; ++i) out.send(i);
        co_return;
      }(std::move(sender), items));
      long sum = 0;
      while (auto item = co_await receiver.receive()) sum += *item;
      co_return sum;
    }());
    benchmark::DoNotOptimize(received);
  }
  state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(queue_round_trip)->Name("runtime/queue_round_trip")->Arg(10000);

}  // namespace
