#pragma once
// The program's one-thread runtime: an io_context that runs every task of the
// program, and a pool of threads for blocking work (files, certificates).

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <optional>

#include "runtime/asio.hpp"
#include "runtime/fair_slots.hpp"

namespace tidewharf {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() noexcept { return context_; }
  asio::thread_pool& blocking_pool() noexcept { return pool_; }
  // One slot per thread of the pool: a job holds one while it runs.
  const FairSlots& blocking_slots() const noexcept { return blocking_slots_; }

  // Runs `main_task` and every task it spawns until `main_task` has finished;
  // tasks still running then are no longer driven. Rethrows what main_task
  // threw.
  template <class T>
  T block_on(Task<T> main_task);

  // The runtime of the calling thread; valid while a Runtime lives on it.
  static Runtime& current();
  // The runtime of the calling thread, or null when none lives on it.
  static Runtime* find_current() noexcept;

 private:
  asio::io_context context_;
  asio::thread_pool pool_;
  // As many as the pool has threads: jobs that find them all busy wait, the
  // waiting owners taking them in turn (see run_blocking).
  FairSlots blocking_slots_;
  Runtime* previous_;
};

template <class T>
T Runtime::block_on(Task<T> main_task) {
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  bool done = false;
  asio::co_spawn(context_, std::move(main_task), [&](std::exception_ptr e, auto... result) {
    failure = e;
    if constexpr (sizeof...(result) > 0) {
      if (!e) value.emplace(std::move(result)...);
    }
    done = true;
  });
  context_.restart();
  while (!done && context_.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) {
    return std::move(*value);
  }
}

}  // namespace tidewharf
