#pragma once
// bind_listener: resolves the listen host and binds the first candidate
// address that accepts a listening socket.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// An address literal is the only candidate; a name goes through the system
// resolver (on the blocking pool) and its addresses are tried in its order.
// Failure: "Could not bind the listen address." with the last candidate's
// error, or "could not resolve to any address".
Task<Result<asio::ip::tcp::acceptor>> bind_listener(std::string host, std::uint16_t port);

}  // namespace tidewharf
