#pragma once
// JsonProcess: the server's handle on one running agent program. Everything
// else talks to the agent only through it: send_request and await_reply for
// calls that expect an answer, send_notification for one-way messages, and
// terminate to end the process.
//
// The handle is shared by its owners; the channel's own tasks (reader,
// writer, diagnostic reader, supervisor, one task per agent request) hold
// weak references, so releasing the last owner ends the process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "json_process/exit_outcome.hpp"
#include "json_process/framing.hpp"
#include "json_process/outgoing_message.hpp"
#include "json_process/pending_reply.hpp"
#include "json_process/process_protocol.hpp"
#include "json_process/work_signs.hpp"
#include "platform/child_process.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/shared_future.hpp"
#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

// Called on the reader, synchronously, for every notification (and Claude
// Code cancellation) with the whole message and its length as the agent
// wrote it (what a callback that holds messages counts them by). It must not
// block; the task it returns runs as its own handler task. A callback that
// has already dealt with the message returns an empty task; what it throws
// counts as a crash of the message's handler.
using MessageCallback = std::function<Task<void>(nlohmann::json message, std::size_t bytes)>;

// Called on the reader, synchronously, when a request of the agent arrives,
// with the request's arguments (the whole JSON-RPC message, or the Claude
// Code `request` object). Whatever it looks up (the session, say) it looks up
// now; the task it returns works out the answer, which is then written back.
using RequestHandler = std::function<Task<AgentAnswer>(nlohmann::json arguments)>;

// Called exactly once, after the process has ended and its pipe tasks have
// been joined, with the outcome and the tail of the diagnostic output. It
// runs on the supervisor and must not wait.
using ExitCallback = std::function<void(ExitOutcome outcome, std::string diagnostics)>;

// What waits for one agent (agent_input_bytes) and the agent's own requests
// waiting for their answers (agent_waiting_requests,
// agent_waiting_request_bytes) are bounded. Past any of these the channel
// fails, as it does when a write fails: the agent no longer plays its part.
// A message alone is always taken.

struct JsonProcess {
  JsonProcess(ProcessProtocol protocol, OneShotSender<Done> stop_sender,
              QueueSender<OutgoingMessage> outgoing);
  JsonProcess(const JsonProcess&) = delete;
  JsonProcess& operator=(const JsonProcess&) = delete;
  ~JsonProcess();

  // Present while the process runs; its absence means the process is closing.
  std::optional<OneShotSender<Done>> stop_sender;
  SharedFuture<Done> cleanup;
  // Messages waiting for the writer, each weighed (OutgoingMessage).
  QueueSender<OutgoingMessage> outgoing;
  // Written by the readers, read by the limits that count quiet time only.
  std::shared_ptr<WorkSigns> work_signs;
  std::unordered_map<std::string, PendingReply> pending_replies;
  std::uint64_t request_counter = 0;
  std::optional<Error> failure;
  ProcessProtocol protocol;
};

// Takes over a child spawned with all three standard streams piped and
// starts the reader, writer, diagnostic reader and supervisor tasks.
Result<std::shared_ptr<JsonProcess>> start_json_process(platform::ChildProcess child,
                                                        ProcessProtocol protocol,
                                                        RequestHandler request_handler,
                                                        MessageCallback message_callback,
                                                        ExitCallback exit_callback);

// Queues a request with the next id and returns the receiver of its reply at
// once; every failure arrives through the receiver, the limit's failure
// included when the request has one and its answer has not come in time.
//
// Every message is framed as it is queued. One that would take what waits
// for the agent past its bound fails the channel ("The process is not
// reading its input.").
ReplyReceiver send_request(JsonProcess& process, std::string_view method, nlohmann::json params,
                           std::optional<ReplyLimit> limit = std::nullopt);

// The agent's result, or the error that ended the request (its limit's
// failure among them). Cancellable: the answer is then dropped when it comes.
Task<Result<nlohmann::json>> await_reply(ReplyReceiver receiver);

// Queues a one-way message; failures are recorded on the process.
void send_notification(JsonProcess& process, std::string_view method, nlohmann::json params);

// Begins ending the process (the first call fails every pending request with
// "The process is terminating.") and returns the clean-up future, which
// completes once the process has ended and has been reported.
SharedFuture<Done> terminate(JsonProcess& process);

// Records the first failure of the channel, fails every pending request with
// it and ends the process; later failures are discarded.
void fail_pending_requests(JsonProcess& process, const Error& failure);

// Puts an answer to one of the agent's requests on the outgoing queue,
// unless the process is closing.
void queue_agent_answer(JsonProcess& process, nlohmann::json answer);

}  // namespace tidewharf
