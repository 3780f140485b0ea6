#pragma once
// The writer task: the only writer of the agent's standard input. It frames
// every queued message and writes it whole, in queue order.

#include <boost/asio/writable_pipe.hpp>
#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/process_protocol.hpp"
#include "runtime/asio.hpp"
#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

struct JsonProcess;

Task<void> run_writer(asio::writable_pipe input, QueueReceiver<nlohmann::json> outgoing,
                      std::weak_ptr<JsonProcess> process, ProcessProtocol protocol);

}  // namespace tidewharf
