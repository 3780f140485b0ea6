#pragma once
// spawn_request_task: the task that answers one browser request. The request
// counts as waiting on its connection (ConnectionLoad) until the task ends.

#include "runtime/asio.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

void spawn_request_task(const ClientConnection& connection, Task<void> work);

}  // namespace tidewharf
