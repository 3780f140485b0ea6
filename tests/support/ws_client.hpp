#pragma once
// A browser-like WebSocket client on its own io_context. In the foreground
// (the default) it is driven by the test thread, and pings are answered (by
// Beast) only while the client is reading, that is inside read(),
// pump_pings() and, with answers_pings_while_sending, the sends. With
// reads_in_background it reads on a thread of its own from its first read
// or send on, as a browser's network stack does: pings are answered whatever
// the test thread is doing (a loaded machine can keep it from reading for
// longer than the server's pong deadline), and the texts wait, in order,
// for read().
//
// Its Beast stream lives in ws_client.cpp, compiled once: a test file that
// only talks to the server includes no Beast stream, Asio socket or TLS
// header, and instantiates none of their templates again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/system/error_code.hpp>

#include "support/patience.hpp"

namespace tidewharf {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

}  // namespace tidewharf

namespace tidewharf::testing_support {

class WsClient {
 public:
  // Connects to the server on loopback `port` and opens the WebSocket at
  // /ws with the server's own origin.
  explicit WsClient(std::uint16_t port);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Set before the first read or send. Off for the tests of clients that
  // stop reading.
  void set_reads_in_background(bool on);
  // Keeps a read pending while a message goes out (foreground only). Off
  // for the tests of clients that never read.
  void set_answers_pings_while_sending(bool on);
  // Takes messages of any size (Beast's own limit is 16 MB).
  void accept_any_size();
  // Shrinks the kernel's receive buffer, so that it holds little for a
  // client that does not read.
  void set_receive_buffer(std::size_t bytes);
  // Reads at most `bytes_per_second` from the network, as a browser on a
  // slow link does (a second's worth at a time).
  void set_read_rate(std::size_t bytes_per_second);

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // Sends each text as a message of its own, one write after the other on
  // the client's own thread, and returns once all are written: many small
  // messages without a wait between the test's thread and the client's for
  // each. Reads in the background.
  void send_texts(const std::vector<std::string>& texts);
  // Writes `bytes` straight to the connection, for what the WebSocket layer
  // would never write (a malformed or unfinished frame). Only a client that
  // reads in the foreground, between its reads: one that reads in the
  // background may be answering a ping on its own thread, and the two
  // writes would mix on the wire.
  void send_raw(const std::string& bytes);
  // A ping of the client's own (foreground only).
  void ping();
  // Closes the connection with the normal close code.
  void close();

  // Keeps reading (and so answering pings) until `count` pings have come,
  // the connection has ended or `limit` has passed.
  void pump_pings(int count, std::chrono::steady_clock::duration limit = kPatience);
  // The pings and pongs the server has sent so far.
  int pings();
  int pongs();
  // How many messages have arrived so far, read or not (background reading
  // only).
  std::size_t arrived();
  // The code of the server's close frame, once the connection has closed.
  std::uint16_t close_code();

  // The next message, or the error that ended the connection (again at
  // every later call); error timeout when nothing came within `limit`.
  std::pair<boost::system::error_code, std::string> read(std::chrono::steady_clock::duration limit = kPatience);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace tidewharf::testing_support
