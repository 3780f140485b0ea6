/*
 * Runs a real TLS handshake inside one coroutine, with client and server joined by a loopback
 * socket, and reports what each side ended with. The client's ALPN offer is encoded before the
 * handshake; the selected protocol and certificate names are read from the streams after both
 * sides finish. The scratch directory's file helpers work apart from this.
 */
#include "app/loopback_tls.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tidewharf::testing_support {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

void ScratchDir::write(const std::string& name, const std::string& contents) const {
  std::ofstream(path() / name, std::ios::binary) << contents;
}

// A file that cannot be opened reads as an empty string.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(path() / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string alpn_wire(const std::vector<std::string>& protocols) {
  std::string wire;
  for (const auto& protocol : protocols) {
    // One length byte precedes each name, with no terminator: "h2" becomes the bytes 02 68 32.
    wire += static_cast<char>(protocol.size());
    wire += protocol;
  }
  return wire;
}

namespace {

std::string common_name(X509* certificate) {
  // Zeroed, so a subject without a common name gives an empty string; a longer name is cut to 255
  // characters.
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, text, sizeof text);
  return text;
}

}  // namespace

Task<HandshakeOutcome> loopback_handshake(TlsContext server_context, std::vector<std::string> alpn) {
  auto executor = co_await asio::this_coro::executor;
  // Port 0 lets the system pick a free one. The acceptor already listens here, so the connect
  // below can complete before accept is called.
  tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ssl::context client_context(asio::ssl::context::tls_client);
  client_context.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<tcp::socket> client(executor, client_context);
  if (!alpn.empty()) {
    const std::string wire = alpn_wire(alpn);
    SSL_set_alpn_protos(client.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned>(wire.size()));
  }
  co_await client.next_layer().async_connect(acceptor.local_endpoint(), use_awaitable);
  asio::ssl::stream<tcp::socket> server(co_await acceptor.async_accept(use_awaitable), *server_context);

  HandshakeOutcome outcome;
  auto server_side = [&]() -> Task<void> {
    auto [error] = co_await server.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    outcome.server_error = error;
    // A failed server handshake leaves the client waiting: close it.
    if (error) server.next_layer().close();
  };
  auto client_side = [&]() -> Task<void> {
    auto [error] = co_await client.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(use_awaitable));
    outcome.client_error = error;
    if (error) client.next_layer().close();
  };
  // as_tuple turns handshake errors into values; a throw from one side would make && cancel the
  // other and lose its result.
  co_await (server_side() && client_side());

  if (!outcome.server_error) outcome.server_chose_http2 = negotiated_http2(server.native_handle());
  if (!outcome.client_error) {
    const unsigned char* selected = nullptr;
    unsigned length = 0;
    SSL_get0_alpn_selected(client.native_handle(), &selected, &length);
    outcome.client_alpn.assign(reinterpret_cast<const char*>(selected), length);
    // The chain is borrowed from the connection and must not be freed; on the client it starts
    // with the server's own certificate.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client.native_handle());
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
      outcome.peer_subjects.push_back(common_name(sk_X509_value(chain, i)));
    }
  }
  co_return outcome;
}

}  // namespace tidewharf::testing_support
