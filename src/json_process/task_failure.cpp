#include "json_process/task_failure.hpp"

#include "runtime/exception_error.hpp"

namespace tidewharf {

Error task_failure(const std::exception_ptr& failure) {
  // One sentence, not a cause chain: the waiters of the failed requests show
  // the message alone.
  return Error("A task failed with an exception: " + error_from_exception(failure).display());
}

}  // namespace tidewharf
