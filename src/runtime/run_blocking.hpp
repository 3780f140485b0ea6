#pragma once
// run_blocking: runs self-contained work on the blocking pool and resumes the
// calling task on the runtime thread with its result (or its exception).
// Cancelling the wait abandons the result; the job itself runs to its end.

#include <boost/asio/post.hpp>
#include <exception>
#include <type_traits>
#include <variant>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

template <class F>
auto run_blocking(F job) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Outcome = std::variant<Stored, std::exception_ptr>;
  auto [sender, receiver] = make_oneshot<Outcome>();
  auto& runtime = Runtime::current();
  auto home = runtime.context().get_executor();
  asio::post(runtime.blocking_pool(),
             [job = std::move(job), sender = std::make_shared<OneShotSender<Outcome>>(std::move(sender)),
              home]() mutable {
               // Starts as "no value" so that results without a default
               // (Result<T>) can be returned.
               Outcome outcome{std::in_place_index<1>};
               try {
                 if constexpr (std::is_void_v<R>) {
                   job();
                   outcome.template emplace<0>();
                 } else {
                   outcome.template emplace<0>(job());
                 }
               } catch (...) {
                 outcome.template emplace<1>(std::current_exception());
               }
               // The channel belongs to the runtime thread: hand over there.
               asio::post(home, [sender, outcome = std::move(outcome)]() mutable {
                 sender->send(std::move(outcome));
               });
             });
  auto received = co_await receiver.receive();
  if (!received) throw std::runtime_error("The blocking job was dropped.");
  if (received->index() == 1) std::rethrow_exception(std::get<1>(*received));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(*received));
}

}  // namespace tidewharf
