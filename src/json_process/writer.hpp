#pragma once
// The writer task: the only writer of the agent's standard input. It writes
// every queued message whole, in queue order; the messages were framed when
// they were queued, so that what waits is held once, as the bytes to write.

#include <boost/asio/writable_pipe.hpp>
#include <memory>

#include <string>

#include "runtime/asio.hpp"
#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

struct JsonProcess;

// Each message stays counted as in flight (QueueSender::held_weight) until it
// has been written: an agent that stops reading holds the writer inside a
// write, and what it has not taken still counts towards its bound.
Task<void> run_writer(asio::writable_pipe input, QueueReceiver<std::string> outgoing,
                      std::weak_ptr<JsonProcess> process);

}  // namespace tidewharf
