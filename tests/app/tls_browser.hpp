#pragma once
// A browser's WebSocket over TLS, as far as its TLS handshake: it offers ALPN
// http/1.1, as browsers do for a WebSocket of their own, and trusts any
// certificate, since the servers under test sign their own.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/http_types.hpp"
#include "app/loopback_tls.hpp"
#include "support/patience.hpp"

namespace tidewharf::testing_support {

struct TlsBrowser {
  asio::io_context context;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  websocket::stream<asio::ssl::stream<beast::tcp_stream>> socket{context, tls};

  explicit TlsBrowser(std::uint16_t port) {
    tls.set_verify_mode(asio::ssl::verify_none);
    const std::string alpn = alpn_wire({"http/1.1"});
    SSL_set_alpn_protos(socket.next_layer().native_handle(), reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned>(alpn.size()));
    beast::get_lowest_layer(socket).expires_after(kPatience);
    beast::get_lowest_layer(socket).connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket.next_layer().handshake(asio::ssl::stream_base::client);
  }

  // What carries the frames: beneath the WebSocket, above TCP.
  asio::ssl::stream<beast::tcp_stream>& frames() { return socket.next_layer(); }
};

}  // namespace tidewharf::testing_support
