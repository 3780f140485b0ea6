#pragma once
// The description of a task that stopped with an exception, used as the text
// of the failure that ends its process.

#include <exception>
#include <string>

namespace tidewharf {

std::string describe_task_failure(const std::exception_ptr& failure);

}  // namespace tidewharf
