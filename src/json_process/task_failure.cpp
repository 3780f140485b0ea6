#include "json_process/task_failure.hpp"

namespace tidewharf {

std::string describe_task_failure(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("A task failed with an exception: ") + error.what();
  } catch (...) {
  }
  return "A task failed with an unknown exception.";
}

}  // namespace tidewharf
