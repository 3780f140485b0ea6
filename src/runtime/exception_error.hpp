#pragma once
// Exceptions met at the edges of the program's own code (a library that
// throws, a blocking job, a task body) and what they mean to it: a
// cancellation, which is no failure, or an Error carrying their text.

#include <exception>

#include "runtime/error.hpp"

namespace tidewharf {

// The exception is asio's operation_aborted: a wait was cancelled.
bool is_cancellation(const std::exception_ptr& failure) noexcept;

// The exception as an Error: a system error keeps its code's text and kind,
// any other exception gives its what() text.
Error error_from_exception(const std::exception_ptr& failure);

}  // namespace tidewharf
