#pragma once
// ConnectionList: every open browser connection, in the order they opened,
// and which of them are idle. A WebSocket that has sent no request yet is
// idle, as an HTTP connection waiting for its request is; so is one that
// holds no subscription and has sent none for the http_request_timeout
// limit. When the server is full, an idle connection is closed to make room
// for a new one (the connections limit).
//
// Joining, leaving, a request and the choice of the connection to close each
// cost the same however many connections are open.

#include "session/client_connection.hpp"

namespace tidewharf {

// A connection joins the list when it starts and leaves it when it ends.
void register_connection(const ClientConnection& connection);
void unregister_connection(const ClientConnection& connection);

// Queues the one shared text on every listed connection, in list order;
// connections whose queue has closed are skipped.
void broadcast_notification(const SharedText& text);

// The browser sent a request on the connection: it is busy for a while.
void note_request(const ClientConnection& connection);

// Close an idle WebSocket, to make room: the one that opened first among
// those that have sent no request, or the one quiet the longest among those
// that hold no subscription and have sent none for http_request_timeout;
// false when there is none such.
bool close_unasked_websocket();
bool close_quiet_websocket();

}  // namespace tidewharf
