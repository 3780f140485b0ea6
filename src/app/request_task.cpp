/*
 * Ties a request's waiting ticket to the lifetime of the task that does its work.
 */
#include "app/request_task.hpp"

#include "runtime/spawn_task.hpp"

namespace tidewharf {
namespace {

// The unnamed ticket lives in the coroutine's frame, so it is released even if the work throws.
Task<void> while_waiting(RequestTicket, Task<void> work) { co_await std::move(work); }

}  // namespace

void spawn_request_task(const ClientConnection& connection, Task<void> work) {
  spawn_task(while_waiting(connection.begin_request(), std::move(work)));
}

}  // namespace tidewharf
