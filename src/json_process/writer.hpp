#pragma once
// The writer task: the only writer of the agent's standard input. It writes
// every queued message whole, in queue order; a short message was framed when
// it was queued, a long one is framed here on the blocking pool.

#include <boost/asio/writable_pipe.hpp>
#include <memory>

#include "json_process/outgoing_message.hpp"
#include "json_process/process_protocol.hpp"
#include "runtime/asio.hpp"
#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

struct JsonProcess;

// Each message stays counted as in flight (QueueSender::held_weight) until it
// has been written: an agent that stops reading holds the writer inside a
// write, and what it has not taken still counts towards its bound.
Task<void> run_writer(asio::writable_pipe input, QueueReceiver<OutgoingMessage> outgoing,
                      std::weak_ptr<JsonProcess> process, ProcessProtocol protocol);

}  // namespace tidewharf
