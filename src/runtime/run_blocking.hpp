#pragma once
// run_blocking: runs self-contained work on the blocking pool and resumes the
// calling task on the runtime thread with its outcome as a Result. A job
// that returns a Result gives that Result; a job that throws gives the
// exception's text as the Error, so callers never need a try block.
// Cancelling the wait abandons the outcome (the wait throws
// operation_aborted, as every cancelled wait does); the job itself runs to
// its end.

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <type_traits>

#include "runtime/exception_error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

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

}  // namespace detail

// The Result a job returning R gives: R itself when it is a Result.
template <class R>
using BlockingResult = typename detail::AsResult<R>::type;

template <class F>
auto run_blocking(F job) -> Task<BlockingResult<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = BlockingResult<R>;
  auto [sender, receiver] = make_oneshot<Outcome>();
  auto& runtime = Runtime::current();
  auto home = runtime.context().get_executor();
  asio::post(runtime.blocking_pool(),
             [job = std::move(job), sender = std::make_shared<OneShotSender<Outcome>>(std::move(sender)),
              home]() mutable {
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
               // The channel belongs to the runtime thread: hand over there.
               asio::post(home, [sender, outcome] { sender->send(std::move(*outcome)); });
             });
  auto received = co_await receiver.receive();
  if (!received) co_return Error("The blocking job was dropped.");
  co_return std::move(*received);
}

}  // namespace tidewharf
