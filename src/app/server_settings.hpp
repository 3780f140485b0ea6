#pragma once
// What the HTTP server and its connections are configured with. The program
// uses the defaults; tests shorten the timings.

#include <chrono>
#include <cstddef>
#include <string>

#include "session/client_connection.hpp"

namespace tidewharf {

using namespace std::chrono_literals;

struct ConnectionTimings {
  // First ping this long after the connection starts, then at this interval.
  std::chrono::steady_clock::duration ping_interval = 30s;
  // A connection without a pong for this long (since the start, or since the
  // last pong) is closed.
  std::chrono::steady_clock::duration pong_timeout = 60s;
  // A session that its last subscriber left is closed this much later,
  // unless a browser subscribes again meanwhile.
  std::chrono::steady_clock::duration idle_close = 60s;
};

struct ServerSettings {
  // The --host value: a Host header naming it is trusted by the origin test.
  std::string listen_host = "127.0.0.1";
  ConnectionTimings timings;
  // How long one HTTP request may take to arrive, and its answer to be taken,
  // before the connection is dropped.
  std::chrono::steady_clock::duration http_timeout = 60s;
  // How long a TLS client may take to complete its handshake: one that never
  // does holds only its own connection, and only this long.
  std::chrono::steady_clock::duration tls_handshake_timeout = 10s;
  // The largest browser message is a prompt within the client's 20 MB
  // limit, its images Base64-encoded; a larger one is refused with the close
  // code for a message too big.
  std::size_t websocket_message_limit = 32 * 1024 * 1024;
  // How many bytes of notifications (and, on their own, of texts it asked
  // for) may wait unsent for one browser before its connection is closed.
  std::size_t outgoing_limit = kOutgoingByteLimit;
  // How many bytes may wait unsent for all browsers together before the
  // connection holding the most is closed.
  std::size_t all_outgoing_limit = kAllOutgoingByteLimit;
  // Connections served at once (HTTP and WebSocket together); 0 takes three
  // quarters of the descriptor limit, so that agents, their pipes and the
  // files being read still find descriptors.
  std::size_t connection_limit = 0;
};

}  // namespace tidewharf
