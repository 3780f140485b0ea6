#pragma once
// Subscriptions: a browser sees a session while it is subscribed to it.
// Subscribing opens a session that is not open, waits for one that is being
// closed, and cancels a pending idle close; the last subscriber's leaving
// starts the idle close.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/request_id.hpp"
#include "app/connection_list.hpp"

namespace tidewharf {

// Answers the `session.subscribe` request `request_id` itself, at once or,
// when the session is being closed, once the close has ended. Never waits.
// `unprompted`: the browser knows the session never had a prompt, which a
// session it opens keeps (open_session).
void subscribe_session(const ClientConnection& connection, const RequestId& request_id, std::string session_id,
                       bool unprompted = false);

// Removes the connection from the session's subscribers; a session left
// without any is closed the idle_close_delay limit later unless a browser
// subscribes again. Reports nothing.
void unsubscribe(const ClientConnection& connection, std::string_view session_id);

// The ids of the sessions (open or closing) that the connection subscribes
// to, in table order.
std::vector<std::string> subscribed_session_id(const ClientConnection& connection);

// A connection's end: it leaves every session it subscribed to.
void unsubscribe_all(ClientConnection connection);

}  // namespace tidewharf
