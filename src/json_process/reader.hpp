#pragma once
// The reader task: owns the agent's standard output, notes every read as a
// sign of work, classifies every message, completes the waiters of replies
// and starts one handler task per request or notification. The first
// malformed message ends the process, and so does a request past what may
// wait for answers (agent_waiting_requests, agent_waiting_request_bytes).

#include <memory>

#include "json_process/framing.hpp"
#include "json_process/json_process.hpp"

namespace tidewharf {

Task<void> run_reader(FrameReader output, RequestHandler request_handler, MessageCallback message_callback,
                      std::weak_ptr<JsonProcess> process, std::shared_ptr<WorkSigns> signs);

}  // namespace tidewharf
