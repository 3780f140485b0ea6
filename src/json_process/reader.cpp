#include "json_process/reader.hpp"

#include <deque>

#include "json_process/classification.hpp"
#include "json_process/task_failure.hpp"
#include "json_process/unicode_space.hpp"
#include "runtime/byte_bound.hpp"
#include "runtime/exception_error.hpp"
#include "runtime/limits.hpp"
#include "runtime/notifier.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spare_buffer.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

using namespace asio::experimental::awaitable_operators;

struct Completion {
  std::uint64_t task_id = 0;
  TaskEnd end = TaskEnd::Finished;
  std::optional<std::string> key;  // the request key of an answer task
  std::exception_ptr exception;
};

// The handler tasks started by one reader. Each reports its end here; the
// reader takes the reports between frames. Dropping the set aborts what is
// still running.
struct TaskSet {
  std::unordered_map<std::uint64_t, TaskHandle> running;
  std::deque<Completion> completed;
  Notifier changed;
  std::uint64_t next_id = 0;

  ~TaskSet() {
    for (auto& [id, handle] : running) handle.abort();
  }
};

Task<void> run_handler(Task<std::optional<std::string>> body, std::weak_ptr<TaskSet> set,
                       std::uint64_t task_id) {
  Completion completion;
  completion.task_id = task_id;
  std::exception_ptr failure;
  try {
    completion.key = co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto state = co_await asio::this_coro::cancellation_state;
    bool aborted = state.cancelled() != asio::cancellation_type::none && is_cancellation(failure);
    completion.end = aborted ? TaskEnd::Aborted : TaskEnd::Crashed;
    completion.exception = failure;
  }
  if (auto tasks = set.lock()) {
    tasks->completed.push_back(std::move(completion));
    tasks->changed.notify_all();
  }
}

std::uint64_t start_handler(const std::shared_ptr<TaskSet>& tasks, Task<std::optional<std::string>> body) {
  std::uint64_t id = ++tasks->next_id;
  tasks->running.emplace(id, spawn_task(run_handler(std::move(body), tasks, id)));
  return id;
}

Task<std::optional<std::string>> notification_task(Task<void> handler) {
  co_await std::move(handler);
  co_return std::nullopt;
}

Task<std::optional<std::string>> answer_task(std::string key, json request_id, Task<AgentAnswer> work,
                                             std::weak_ptr<JsonProcess> process, ProcessProtocol protocol) {
  AgentAnswer answer = co_await std::move(work);
  json reply = build_agent_answer(protocol, request_id, std::move(answer));
  if (auto owner = process.lock()) queue_agent_answer(*owner, std::move(reply));
  co_return key;
}

// A long line parsed on the blocking pool, with the line itself, whose
// memory serves again.
struct ParsedLine {
  Result<IncomingMessage> message;
  std::string line;
};

struct InFlightRequest {
  std::uint64_t task_id = 0;
  json request;           // the Claude Code `request` object; null for JSON-RPC
  std::size_t bytes = 0;  // the request as the agent wrote it
};

class Reader {
 public:
  Reader(RequestHandler request_handler, MessageCallback message_callback,
         std::weak_ptr<JsonProcess> process, ProcessProtocol protocol)
      : request_handler_(std::move(request_handler)),
        message_callback_(std::move(message_callback)),
        process_(std::move(process)),
        protocol_(protocol) {}

  // False when a crashed handler ended the reading.
  bool take_completions() {
    while (!tasks_->completed.empty()) {
      Completion completion = std::move(tasks_->completed.front());
      tasks_->completed.pop_front();
      tasks_->running.erase(completion.task_id);
      if (completion.end == TaskEnd::Crashed) {
        if (auto owner = process_.lock()) {
          fail_pending_requests(*owner, task_failure(completion.exception));
        }
        return false;
      }
      if (completion.key) {
        auto entry = in_flight_.find(*completion.key);
        if (entry != in_flight_.end() && entry->second.task_id == completion.task_id) forget(entry);
      }
    }
    return true;
  }

  bool has_running_tasks() const { return !tasks_->running.empty(); }
  Notifier& task_ended() { return tasks_->changed; }

  enum class FrameStep { Classify, Skip, Stop };

  // What the frame asks for: a message to classify, a blank line to pass
  // over, or the end of the reading (the output ended or failed).
  FrameStep check_frame(JsonProcess& owner, const Frame& frame) {
    if (frame.kind == Frame::Kind::End) {
      (void)terminate(owner);
      return FrameStep::Stop;
    }
    if (frame.kind == Frame::Kind::Failure) {
      fail_pending_requests(owner, Error(frame.error->display(), ErrorKind::InvalidData));
      return FrameStep::Stop;
    }
    if (uses_line_framing(protocol_) && trim_unicode_space(frame.text).empty()) return FrameStep::Skip;
    return FrameStep::Classify;
  }

  // False when the reading must stop. `bytes` is the message's length as
  // the agent wrote it.
  bool handle_classified(JsonProcess& owner, Result<IncomingMessage> classified, std::size_t bytes) {
    if (!classified) {
      fail_pending_requests(owner, Error(classified.error().display(), ErrorKind::InvalidData));
      return false;
    }
    return dispatch(owner, std::move(*classified), bytes);
  }

  // Aborts every answer still in flight and waits for every handler task.
  Task<void> drain() {
    for (auto& [key, entry] : in_flight_) abort_task(entry.task_id);
    in_flight_.clear();
    in_flight_bytes_ = 0;
    for (;;) {
      // Every completion is taken, also past a crashed handler.
      while (!take_completions()) {
      }
      if (tasks_->running.empty()) co_return;
      co_await tasks_->changed.wait();
    }
  }

 private:
  void forget(std::unordered_map<std::string, InFlightRequest>::iterator entry) {
    in_flight_bytes_ -= entry->second.bytes;
    in_flight_.erase(entry);
  }

  // Whether one more request of `bytes`, with the key `key`, would pass what
  // may wait for answers. A request that takes the place of one with its
  // key adds nothing to the count.
  // Most are answered at once; the ones that wait are questions for the
  // person (tool approvals), which an agent asks a few at a time. Each is
  // held until it is answered, so an agent that kept asking without waiting
  // would make the server hold all of them.
  bool too_many_waiting(const std::string& key, std::size_t bytes) const {
    auto same = in_flight_.find(key);
    const std::size_t count = in_flight_.size() - (same != in_flight_.end() ? 1 : 0);
    const std::size_t held = in_flight_bytes_ - (same != in_flight_.end() ? same->second.bytes : 0);
    return count >= limit_items("agent_waiting_requests") ||
           passes_bound(held, bytes, limit_bytes("agent_waiting_request_bytes"));
  }

  void abort_task(std::uint64_t task_id) {
    auto task = tasks_->running.find(task_id);
    if (task != tasks_->running.end()) task->second.abort();
  }

  void start_notification(json message, std::size_t bytes) {
    Task<void> handler;
    try {
      handler = message_callback_(std::move(message), bytes);
    } catch (...) {
      tasks_->completed.push_back(Completion{0, TaskEnd::Crashed, std::nullopt, std::current_exception()});
      return;
    }
    // Most messages are handled inside the callback: no task, no task set.
    if (!handler.valid()) return;
    start_handler(tasks_, notification_task(std::move(handler)));
  }

  // False when the reading must stop.
  bool dispatch(JsonProcess& owner, IncomingMessage message, std::size_t bytes) {
    if (auto* reply = std::get_if<ReplyMessage>(&message)) {
      if (!reply->key) return true;
      auto waiter = owner.pending_replies.find(*reply->key);
      if (waiter == owner.pending_replies.end()) return true;
      PendingReply pending = std::move(waiter->second);
      owner.pending_replies.erase(waiter);
      pending.settle(std::move(reply->outcome));
      return true;
    }
    if (auto* notification = std::get_if<NotificationMessage>(&message)) {
      start_notification(std::move(notification->message), bytes);
      return true;
    }
    if (auto* cancel = std::get_if<CancelRequestMessage>(&message)) {
      json cancelled_request = nullptr;
      auto entry = in_flight_.find(cancel->key);
      if (entry != in_flight_.end()) {
        abort_task(entry->second.task_id);
        cancelled_request = std::move(entry->second.request);
        forget(entry);
      }
      cancel->message["request"] = std::move(cancelled_request);
      start_notification(std::move(cancel->message), bytes);
      return true;
    }
    auto& request = std::get<RequestMessage>(message);
    if (too_many_waiting(request.key, bytes)) {
      fail_pending_requests(owner, Error("The process has too many requests waiting for their answers.",
                                         ErrorKind::InvalidData));
      return false;
    }
    json arguments;
    json kept = nullptr;
    if (protocol_ == ProcessProtocol::ClaudeStream) {
      kept = std::move(request.message["request"]);
      request.message.erase("request");
      arguments = kept;
    } else {
      arguments = std::move(request.message);
    }
    Task<AgentAnswer> work = request_handler_(std::move(arguments));
    std::uint64_t task_id =
        start_handler(tasks_, answer_task(request.key, std::move(request.id), std::move(work),
                                          process_, protocol_));
    auto [entry, inserted] = in_flight_.try_emplace(std::move(request.key));
    if (!inserted) {
      abort_task(entry->second.task_id);
      in_flight_bytes_ -= entry->second.bytes;
    }
    entry->second = InFlightRequest{task_id, std::move(kept), bytes};
    in_flight_bytes_ += bytes;
    return true;
  }

  RequestHandler request_handler_;
  MessageCallback message_callback_;
  std::weak_ptr<JsonProcess> process_;
  ProcessProtocol protocol_;
  std::shared_ptr<TaskSet> tasks_ = std::make_shared<TaskSet>();
  std::unordered_map<std::string, InFlightRequest> in_flight_;
  std::size_t in_flight_bytes_ = 0;
};

}  // namespace

Task<void> run_reader(FrameReader output, RequestHandler request_handler, MessageCallback message_callback,
                      std::weak_ptr<JsonProcess> process, std::shared_ptr<WorkSigns> signs) {
  ProcessProtocol protocol;
  {
    auto owner = process.lock();
    if (!owner) co_return;
    protocol = owner->protocol;
  }
  Reader reader(std::move(request_handler), std::move(message_callback), process, protocol);
  for (;;) {
    if (!reader.take_completions()) break;
    auto frame = output.take();
    if (!frame) {
      // Only the read's bytes and the end reports carry state, and both stay
      // where they are if the other side of the race wins.
      if (reader.has_running_tasks()) {
        co_await (output.fill() || reader.task_ended().wait());
      } else {
        co_await output.fill();
      }
      signs->note_output();
      continue;
    }
    auto owner = process.lock();
    if (!owner) break;
    const auto step = reader.check_frame(*owner, *frame);
    if (step == Reader::FrameStep::Stop) break;
    if (step == Reader::FrameStep::Skip) continue;
    if (frame->text.size() < limit_bytes("long_text_bytes")) {
      if (!reader.handle_classified(*owner, classify_message(frame->text, protocol), frame->text.size())) break;
      continue;
    }
    // A long message is checked and parsed on the blocking pool: the
    // server's thread serves every other session and browser meanwhile. The
    // reading waits for it, so the process's messages keep their order.
    owner.reset();
    const std::size_t bytes = frame->text.size();
    auto parse = [text = output.own_text(*frame), protocol]() mutable -> ParsedLine {
      if (auto invalid = check_frame_text(text)) return ParsedLine{std::move(*invalid), std::move(text)};
      Result<IncomingMessage> message = classify_message(text, protocol);
      return ParsedLine{std::move(message), std::move(text)};
    };
    Result<ParsedLine> parsed = co_await run_blocking(std::move(parse));
    owner = process.lock();
    if (!owner) break;
    if (!parsed) {
      if (!reader.handle_classified(*owner, std::move(parsed).error(), bytes)) break;
      continue;
    }
    // The line's memory, written already, takes what its handling copies.
    SpareBufferOffer spare(std::move(parsed->line));
    if (!reader.handle_classified(*owner, std::move(parsed->message), bytes)) break;
  }
  co_await reader.drain();
}

}  // namespace tidewharf
