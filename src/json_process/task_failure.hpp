#pragma once
// The failure that ends a process whose reading task stopped with an
// exception, with the text of that exception.

#include <exception>

#include "runtime/error.hpp"

namespace tidewharf {

Error task_failure(const std::exception_ptr& failure);

}  // namespace tidewharf
