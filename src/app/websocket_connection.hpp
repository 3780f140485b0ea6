#pragma once
// One browser connection after the /ws upgrade: run_connection reads frames
// and hands text frames to dispatch_request; run_connection_writer is the only
// code that writes to the socket (queued texts and the keep-alive pings).
//
// Templated on the stream under the WebSocket so that a TLS stream can be
// served the same way; the stream types in use are instantiated in the .cpp.

#include <memory>

#include "app/http_types.hpp"
#include "app/upgraded_stream.hpp"
#include "runtime/asio.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

template <class NextLayer>
using WebSocket = websocket::stream<NextLayer>;

// Serves the connection until the browser leaves, a read fails, the writer
// ends, no pong came within the pong_timeout limit, its browser falls behind
// (see ClientConnection), or shutdown begins. It sends no
// close frame of its own.
// Instantiated for UpgradedStream over a TCP or a TLS stream.
template <class NextLayer>
Task<void> run_connection(std::shared_ptr<WebSocket<NextLayer>> socket, ShutdownReceiver shutdown);

// Sends the queued texts, and a ping every ping_interval.
template <class NextLayer>
Task<void> run_connection_writer(std::shared_ptr<WebSocket<NextLayer>> socket,
                                 QueueReceiver<SharedText> outgoing);

}  // namespace tidewharf
