#pragma once
// OutgoingMessage: one message waiting for the writer of an agent's input,
// weighed against the bound of what may wait for that agent.
//
// A short message waits as its framed bytes alone: the values it was built
// from are released at once. A long one (a prompt of megabytes) waits as its
// value and is framed by the writer on the blocking pool, since escaping it
// on the server's thread would hold every other session up; it weighs the
// bytes of its strings, which is what its text will about hold.

#include <cstddef>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "json_process/process_protocol.hpp"

namespace tidewharf {

struct OutgoingMessage {
  std::variant<std::string, nlohmann::json> content;
  std::size_t weight = 0;
};

OutgoingMessage outgoing_message(nlohmann::json message, ProcessProtocol protocol);

}  // namespace tidewharf
