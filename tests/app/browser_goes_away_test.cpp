// A browser whose page goes away (a reload, a closed tab, a browser that
// quits) ends its WebSocket in one of several ordinary ways, over plain TCP
// and over TLS: the real program logs none of them as an error, and still
// logs a connection that breaks the protocol.

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "app/loopback_tls.hpp"
#include "support/server_process.hpp"
#include "test_server.hpp"

namespace tidewharf::browser_goes_away_test {
namespace {

using namespace std::chrono_literals;
using testing_support::ServerProcess;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A client's close frame with code 1001 (going away), masked as a client's
// frames must be; the mask is all zeros, so the payload reads as written.
const std::string kGoingAwayFrame("\x88\x82\x00\x00\x00\x00\x03\xe9", 8);
// A text frame without a mask: a protocol error from a client.
const std::string kUnmaskedFrame("\x81\x02hi", 4);

struct PlainBrowser {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> socket{context};

  explicit PlainBrowser(std::uint16_t port) {
    beast::get_lowest_layer(socket).expires_after(testing_support::kPatience);
    beast::get_lowest_layer(socket).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // What carries the frames: beneath the WebSocket, above TCP.
  beast::tcp_stream& frames() { return socket.next_layer(); }
};

struct TlsBrowser {
  asio::io_context context;
  ssl::context tls{ssl::context::tls_client};
  websocket::stream<ssl::stream<beast::tcp_stream>> socket{context, tls};

  explicit TlsBrowser(std::uint16_t port) {
    tls.set_verify_mode(ssl::verify_none);
    const std::string alpn = testing_support::alpn_wire({"http/1.1"});
    SSL_set_alpn_protos(socket.next_layer().native_handle(), reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned>(alpn.size()));
    beast::get_lowest_layer(socket).expires_after(testing_support::kPatience);
    beast::get_lowest_layer(socket).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket.next_layer().handshake(ssl::stream_base::client);
  }
  ssl::stream<beast::tcp_stream>& frames() { return socket.next_layer(); }
};

// Opens the WebSocket with the server's own origin and makes one round trip,
// so that the connection is in the server's read loop.
template <class Browser>
void open(Browser& browser, std::uint16_t port, const std::string& scheme) {
  browser.socket.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::origin, scheme + "://127.0.0.1:" + std::to_string(port));
  }));
  browser.socket.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  browser.socket.text(true);
  browser.socket.write(asio::buffer(std::string(R"({"jsonrpc":"2.0","id":1,"method":"get_cwd"})")));
  beast::flat_buffer reply;
  browser.socket.read(reply);
}

// Drops the TCP connection with a reset, as a process that dies does.
template <class Browser>
void reset(Browser& browser) {
  auto& socket = beast::get_lowest_layer(browser.socket).socket();
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

enum class Ending {
  CloseHandshake,      // a close frame, and the server's answer awaited
  CloseFrameAndReset,  // a close frame, then gone at once (a page reload in chromium)
  Reset,               // gone without a word
  EndOfStream,         // the writing side shut, no close frame
  ProtocolError,       // a frame no browser may send
};

template <class Browser>
void end(Browser& browser, Ending ending) {
  switch (ending) {
    case Ending::CloseHandshake:
      browser.socket.close(websocket::close_code::going_away);
      return;
    case Ending::CloseFrameAndReset:
      asio::write(browser.frames(), asio::buffer(kGoingAwayFrame));
      reset(browser);
      return;
    case Ending::Reset:
      reset(browser);
      return;
    case Ending::EndOfStream:
      beast::get_lowest_layer(browser.socket).socket().shutdown(tcp::socket::shutdown_send);
      return;
    case Ending::ProtocolError:
      // The server answers with its close frame and waits for the
      // connection's end.
      asio::write(browser.frames(), asio::buffer(kUnmaskedFrame));
      beast::get_lowest_layer(browser.socket).socket().shutdown(tcp::socket::shutdown_send);
      return;
  }
}

std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Opens a connection for each ending and ends it so, waiting for the server
// to log each end; the log as it stands then.
template <class Browser>
std::string log_after(ServerProcess& server, const std::string& scheme, const std::vector<Ending>& endings) {
  const std::uint16_t port = server.port(scheme);
  EXPECT_NE(port, 0) << server.log();
  std::size_t ended = 0;
  for (const Ending ending : endings) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Held until the server has logged the end: a socket destroyed earlier
    // would end the connection a second way.
    Browser browser(port);
    open(browser, port, scheme);
    end(browser, ending);
    EXPECT_TRUE(server.wait_for_log("DEBUG WebSocket disconnected.", ++ended, testing_support::kPatience))
        << server.log();
  }
  return server.log();
}

const std::vector<Ending> kOrdinaryEndings = {Ending::CloseHandshake, Ending::CloseFrameAndReset, Ending::Reset,
                                              Ending::EndOfStream};

TEST(BrowserGoesAway, AnOrdinaryCloseIsNoErrorOverPlainHttp) {
  ServerProcess server({"--port", "0", "--debug"});
  const std::string log = log_after<PlainBrowser>(server, "http", kOrdinaryEndings);
  EXPECT_EQ(occurrences(log, "WebSocket read failed."), 0u) << log;
}

TEST(BrowserGoesAway, AnOrdinaryCloseIsNoErrorOverTls) {
  ServerProcess server({"--port", "0", "--debug", "--tls-self-signed"});
  const std::string log = log_after<TlsBrowser>(server, "https", kOrdinaryEndings);
  EXPECT_EQ(occurrences(log, "WebSocket read failed."), 0u) << log;
}

// A fault of the connection itself is still one: the error is logged once.
TEST(BrowserGoesAway, AConnectionThatBreaksTheProtocolIsStillAnError) {
  ServerProcess server({"--port", "0", "--debug"});
  const std::string log =
      log_after<PlainBrowser>(server, "http", {Ending::CloseHandshake, Ending::ProtocolError, Ending::Reset});
  EXPECT_EQ(occurrences(log, "ERROR WebSocket read failed."), 1u) << log;
}

}  // namespace
}  // namespace tidewharf::browser_goes_away_test
