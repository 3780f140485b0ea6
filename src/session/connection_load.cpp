/*
 * Words the refusal for too many waiting requests, quoting the configured limit.
 */
#include "session/connection_load.hpp"

namespace tidewharf {

std::string requests_waiting_refusal() {
  return "Too many requests are waiting on this connection: at most " + std::to_string(limit_items("requests_waiting")) +
         " may wait at once.";
}

}  // namespace tidewharf
