#pragma once
// One browser connection after the /ws upgrade: run_connection reads frames
// and hands text frames to dispatch_request; run_connection_writer is the only
// code that writes to the socket (queued texts and the keep-alive pings).
//
// Templated on the stream under the WebSocket so that a TLS stream can be
// served the same way; the stream types in use are instantiated in the .cpp.

#include <memory>

#include "app/http_types.hpp"
#include "app/server_settings.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/asio.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

template <class NextLayer>
using WebSocket = websocket::stream<NextLayer>;

// Serves the connection until the browser leaves, a read fails, the writer
// ends, no pong came for `timings.pong_timeout`, or shutdown begins. It sends
// no close frame of its own.
template <class NextLayer>
Task<void> run_connection(std::shared_ptr<WebSocket<NextLayer>> socket, ShutdownReceiver shutdown,
                          ConnectionTimings timings);

template <class NextLayer>
Task<void> run_connection_writer(std::shared_ptr<WebSocket<NextLayer>> socket,
                                 QueueReceiver<SharedText> outgoing,
                                 std::chrono::steady_clock::duration ping_interval);

}  // namespace tidewharf
