#pragma once
// The stream of an HTTPS connection: TLS over the same TCP stream (with its
// timeouts) that plain connections use.

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/http_types.hpp"
#include "runtime/asio.hpp"

namespace tidewharf {

using TlsStream = asio::ssl::stream<beast::tcp_stream>;

}  // namespace tidewharf
