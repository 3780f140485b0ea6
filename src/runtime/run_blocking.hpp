#pragma once
// run_blocking: runs self-contained work on the blocking pool and resumes the
// calling task on the runtime thread with its outcome as a Result. A job
// that returns a Result gives that Result; a job that throws gives the
// exception's text as the Error, so callers never need a try block.
//
// Each job belongs to an owner (a browser connection, a session; by default
// an owner of its own). While every thread is busy, jobs wait, and the
// owners that wait take the threads in turn: a flood of one owner's jobs
// waits behind its own jobs, not everyone's. A job of a closed owner is
// never started: it gives "The blocking job was dropped.".
//
// Cancelling the wait abandons the outcome (the wait throws
// operation_aborted, as every cancelled wait does); a job that has not
// started then never starts, one that has runs to its end.

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <type_traits>

#include "runtime/exception_error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/work_owner.hpp"

namespace tidewharf {

namespace detail {

template <class T>
struct AsResult {
  using type = Result<T>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};

inline constexpr const char* kBlockingJobDropped = "The blocking job was dropped.";

}  // namespace detail

// The Result a job returning R gives: R itself when it is a Result.
template <class R>
using BlockingResult = typename detail::AsResult<R>::type;

template <class F>
auto run_blocking(F job, WorkOwner owner) -> Task<BlockingResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = BlockingResult<R>;
  auto& runtime = Runtime::current();
  if (owner.is_closed()) co_return Error(detail::kBlockingJobDropped);
  FairSlots::Slot thread = co_await runtime.blocking_slots().acquire(owner);
  if (!thread || owner.is_closed()) co_return Error(detail::kBlockingJobDropped);
  auto [sender, receiver] = make_oneshot<Outcome>();
  auto home = runtime.context().get_executor();
  // The slot goes back on the runtime thread once the job has ended, even
  // when nobody waits for its outcome any more: the thread was busy until
  // then.
  asio::post(runtime.blocking_pool(),
             [job = std::move(job), sender = std::make_shared<OneShotSender<Outcome>>(std::move(sender)),
              thread = std::make_shared<FairSlots::Slot>(std::move(thread)), home]() mutable {
               auto outcome = std::make_shared<Outcome>([&]() -> Outcome {
                 try {
                   if constexpr (std::is_void_v<R>) {
                     job();
                     return Outcome();
                   } else {
                     return job();
                   }
                 } catch (...) {
                   return error_from_exception(std::current_exception());
                 }
               }());
               // The channel and the slots belong to the runtime thread: hand
               // over there.
               asio::post(home, [sender = std::move(sender), outcome, thread = std::move(thread)] {
                 sender->send(std::move(*outcome));
                 *thread = FairSlots::Slot();
               });
             });
  auto received = co_await receiver.receive();
  if (!received) co_return Error(detail::kBlockingJobDropped);
  co_return std::move(*received);
}

template <class F>
auto run_blocking(F job) -> Task<BlockingResult<std::invoke_result_t<F&>>> {
  return run_blocking(std::move(job), WorkOwner());
}

}  // namespace tidewharf
