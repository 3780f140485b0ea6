/*
 * Weighs a message by its strings before framing it, so the text of a long one is not built here.
 */
#include "json_process/outgoing_message.hpp"

#include <utility>

#include "json_process/framing.hpp"
#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {

OutgoingMessage outgoing_message(nlohmann::json message, ProcessProtocol protocol) {
  if (const std::size_t weight = json_text_weight(message); weight >= limit_bytes("long_text_bytes")) {
    return {std::move(message), weight};
  }
  std::string framed = frame_message(message, protocol);
  // Read before the move below, which may empty the string.
  const std::size_t weight = framed.size();
  return {std::move(framed), weight};
}

}  // namespace tidewharf
