/*
 * Starts the tasks that serve an agent process, sends messages to it and brings it to an end.
 * Reader, writer and diagnostic reader each own one pipe and see the process through a weak
 * pointer, so releasing the last shared pointer runs the destructor, which asks for the stop. A
 * request is entered in pending_replies and then queued for the writer. stop_sender marks the
 * process as open: terminate takes it away, and from then on the send functions queue nothing.
 * Failures go through fail_pending_requests, which settles the waiters and then terminates.
 */
#include "json_process/json_process.hpp"

#include "json_process/diagnostics.hpp"
#include "json_process/json_rpc_notification.hpp"
#include "json_process/reader.hpp"
#include "json_process/supervisor.hpp"
#include "json_process/writer.hpp"
#include "runtime/byte_bound.hpp"
#include "runtime/invariant.hpp"
#include "runtime/limits.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using nlohmann::json;

JsonProcess::JsonProcess(ProcessProtocol protocol_in, OneShotSender<Done> stop,
                         QueueSender<OutgoingMessage> outgoing_in)
    : stop_sender(std::move(stop)), outgoing(std::move(outgoing_in)), protocol(protocol_in) {}

JsonProcess::~JsonProcess() {
  // terminate insists on a valid cleanup future, which start_json_process sets only near its end,
  // so an object destroyed before that has to skip the call.
  if (cleanup.valid()) (void)terminate(*this);
}

namespace {

Task<void> complete_when_joined(TaskHandle supervisor, SharedPromise<Done> done) {
  // The promise is kept only after the supervisor has finished, so whoever waits on cleanup
  // resumes when its work is over.
  co_await supervisor.join();
  done.set(Done{});
}

void fail_waiters(JsonProcess& process, const Error& failure) {
  // The waiters move to a local map first, so nothing that happens while one is settled can change
  // the map this loop runs over. The clear is needed because a moved-from map may hold anything.
  auto waiters = std::move(process.pending_replies);
  process.pending_replies.clear();
  for (auto& [key, waiter] : waiters) waiter.settle(failure);
}

void queue_or_fail(JsonProcess& process, json message) {
  // When called for a request, its waiter is already registered, so both failures in this function
  // reach that caller as well as all the earlier ones.
  if (process.outgoing.is_closed()) {
    return fail_pending_requests(process, Error("The process input pipe is closed.", ErrorKind::BrokenPipe));
  }
  OutgoingMessage outgoing = outgoing_message(std::move(message), process.protocol);
  const std::size_t weight = outgoing.weight;
  // An agent that reads takes its messages as they come; the largest the
  // server writes is one user turn made of a whole queue of prompts, which
  // that queue's own bound keeps near half of agent_input_bytes. More than
  // that waiting means the agent has stopped reading its input.
  if (passes_bound(process.outgoing.held_weight(), weight, limit_bytes("agent_input_bytes"))) {
    return fail_pending_requests(process, Error("The process is not reading its input.", ErrorKind::BrokenPipe));
  }
  process.outgoing.send(std::move(outgoing), weight);
}

}  // namespace

Result<std::shared_ptr<JsonProcess>> start_json_process(platform::ChildProcess child,
                                                        ProcessProtocol protocol,
                                                        RequestHandler request_handler,
                                                        MessageCallback message_callback,
                                                        ExitCallback exit_callback) {
  // All checks come before the first pipe is moved and before any task is started, so a refused
  // start has nothing to undo.
  if (platform::collected_exit_status(child)) return Error("The process has already exited.");
  if (!child.stdin_pipe) return Error("The process has no input pipe.");
  if (!child.stdout_pipe) return Error("The process has no output pipe.");
  if (!child.stderr_pipe) return Error("The process has no diagnostic pipe.");
  auto input = std::move(*child.stdin_pipe);
  auto output = std::move(*child.stdout_pipe);
  auto diagnostics = std::move(*child.stderr_pipe);
  // Moving the pipe out leaves the optional engaged with an emptied pipe. Resetting it makes the
  // child passed to the supervisor show that it has none.
  child.stdin_pipe.reset();
  child.stdout_pipe.reset();
  child.stderr_pipe.reset();

  auto [outgoing, outgoing_receiver] = make_queue<OutgoingMessage>();
  auto [stop_sender, stop_receiver] = make_oneshot<Done>();
  auto process = std::make_shared<JsonProcess>(protocol, std::move(stop_sender), std::move(outgoing));
  std::weak_ptr<JsonProcess> weak = process;
  auto signs = std::make_shared<WorkSigns>(child.group);
  signs->note_output();
  process->work_signs = signs;

  ProcessTasks tasks;
  tasks.reader = spawn_task(run_reader(FrameReader(std::move(output), protocol), std::move(request_handler),
                                       std::move(message_callback), weak, signs));
  tasks.writer = spawn_task(run_writer(std::move(input), std::move(outgoing_receiver), weak, protocol));
  tasks.diagnostic_tail = std::make_shared<std::optional<std::string>>();
  tasks.diagnostic_reader =
      spawn_task(run_diagnostic_reader(std::move(diagnostics), weak, tasks.diagnostic_tail, signs));
  // Started after the other three because it takes over their handles, together with the child.
  TaskHandle supervisor = spawn_task(supervise_process(std::move(child), std::move(tasks), weak,
                                                       std::move(exit_callback),
                                                       std::move(stop_receiver)));
  SharedPromise<Done> done;
  // Must be set before the process is returned, since terminate stops on a cleanup future that is
  // not valid.
  process->cleanup = done.future();
  spawn_task(complete_when_joined(std::move(supervisor), std::move(done)));
  return process;
}

ReplyReceiver send_request(JsonProcess& process, std::string_view method, json params,
                           std::optional<ReplyLimit> limit) {
  auto [sender, receiver] = make_oneshot<Result<json>>();
  // Bad arguments are only noted here and answered further down, so a process that is already
  // closing reports that first.
  std::optional<Error> invalid;
  json message;
  if (process.protocol == ProcessProtocol::ClaudeStream) {
    if (!params.is_object()) {
      invalid.emplace("The Claude Code request arguments must be an object.");
    } else if (method.empty()) {
      invalid.emplace("The Claude Code operation name must not be empty.");
    } else {
      // Overwrites a subtype the caller may have put into the arguments; the method name wins.
      params["subtype"] = method;
      message = json{{"request", std::move(params)}, {"type", "control_request"}};
    }
  } else if (!params.is_array() && !params.is_object()) {
    invalid.emplace("The request parameters must be an object or array.");
  } else {
    message = json_rpc_notification(method, std::move(params));
  }
  if (!process.stop_sender) {
    sender.send(Error("The process is closing.", ErrorKind::BrokenPipe));
    return std::move(receiver);
  }
  // The receiver already holds the error when it is returned. No id is used up and nothing is
  // queued, so other requests are not affected.
  if (invalid) {
    sender.send(std::move(*invalid));
    return std::move(receiver);
  }
  // Drops entries that nobody awaits any more, so abandoned requests do not pile up in the map. A
  // late reply to one of them then finds no entry.
  std::erase_if(process.pending_replies, [](const auto& entry) { return !entry.second.awaited(); });
  // The first id is 1. JSON-RPC carries it as the number 1 and Claude Code as the string "1", and
  // classify_message turns both back into the key "1".
  std::uint64_t id = ++process.request_counter;
  std::string key = std::to_string(id);
  if (process.protocol == ProcessProtocol::ClaudeStream) {
    message["request_id"] = key;
  } else {
    message["id"] = id;
  }
  // Registered before the message is queued: otherwise a fast reply could find no entry, and a
  // failure in queue_or_fail would miss this request.
  process.pending_replies.emplace(std::move(key), PendingReply(std::move(sender), std::move(limit), process.work_signs));
  queue_or_fail(process, std::move(message));
  return std::move(receiver);
}

Task<Result<json>> await_reply(ReplyReceiver receiver) {
  // An empty result means that the sender went away without an answer, which becomes an error
  // here, so callers handle one kind of failure.
  auto reply = co_await receiver.receive();
  if (!reply) co_return Error("The process closed before replying.", ErrorKind::BrokenPipe);
  co_return std::move(*reply);
}

void send_notification(JsonProcess& process, std::string_view method, json params) {
  if (!process.stop_sender) return;
  json message;
  if (process.protocol == ProcessProtocol::ClaudeStream) {
    // A notification has no receiver to carry an error, so bad arguments fail the whole process,
    // unlike those of a request.
    if (method.empty() || !params.is_object()) {
      fail_pending_requests(process, Error("Claude Code notifications require a type name and object arguments.",
                                           ErrorKind::InvalidInput));
      return;
    }
    params["type"] = method;
    message = std::move(params);
  } else {
    message = json_rpc_notification(method, std::move(params));
  }
  queue_or_fail(process, std::move(message));
}

SharedFuture<Done> terminate(JsonProcess& process) {
  // Only the first call finds the sender; later ones just return the same future. The sender is
  // removed before the waiters are settled, so a request sent in response is told that the process
  // is closing.
  if (process.stop_sender) {
    OneShotSender<Done> stop = std::move(*process.stop_sender);
    process.stop_sender.reset();
    stop.send(Done{});
    fail_waiters(process, Error("The process is terminating.", ErrorKind::Interrupted));
  }
  expect(process.cleanup.valid(), "the process cleanup registered before use");
  return process.cleanup;
}

void fail_pending_requests(JsonProcess& process, const Error& failure) {
  // The first failure is the one that is kept. Its waiters are settled before terminate runs,
  // which then finds the map empty, so they learn the cause and not merely that the process is
  // terminating.
  if (process.failure) return;
  fail_waiters(process, failure);
  process.failure.emplace(failure);
  (void)terminate(process);
}

void queue_agent_answer(JsonProcess& process, json answer) {
  // An answer that comes after the stop is dropped silently. Otherwise it is queued like any
  // message and can fail the process if the agent has stopped reading.
  if (!process.stop_sender) return;
  queue_or_fail(process, std::move(answer));
}

}  // namespace tidewharf
