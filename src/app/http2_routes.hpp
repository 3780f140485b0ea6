#pragma once
// The routes for requests that arrive over HTTP/2: the embedded browser
// client exactly as over HTTP/1.1, and /ws, which only HTTP/1.1 can upgrade
// (extended CONNECT is not offered, so browsers open their WebSocket over
// HTTP/1.1).

#include "app/http2_session.hpp"

namespace tidewharf {

Http2Response answer_http2_request(const Http2Request& request);

}  // namespace tidewharf
