#include "app/dispatch_request.hpp"

#include <algorithm>
#include <type_traits>

#include "agent/agent_place.hpp"
#include "agent/agent_traits.hpp"
#include "agent/session_id.hpp"
#include "app/agent_listing.hpp"
#include "app/browser_params.hpp"
#include "app/create_session.hpp"
#include "app/current_directory.hpp"
#include "app/delete_session.hpp"
#include "app/deleting_sessions.hpp"
#include "app/read_file.hpp"
#include "app/request_task.hpp"
#include "app/send_reply.hpp"
#include "app/session_commands.hpp"
#include "app/session_table.hpp"
#include "app/subscriptions.hpp"
#include "runtime/bounded_json.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

// A message that passed the request checks.
struct Request {
  const ClientConnection& connection;
  std::string_view method;
  const RequestId* id;  // null for a notification
  const json* params;   // null when absent
};

// Replies only to requests; a notification never hears back.
void answer(const Request& request, const RpcOutcome& outcome) {
  if (request.id != nullptr) send_reply(request.connection, *request.id, outcome);
}

RpcError invalid_params(std::string message) { return RpcError{-32602, std::move(message)}; }

// The request's params, null when absent.
const json& params_of(const Request& request) {
  static const json absent;
  return request.params != nullptr ? *request.params : absent;
}

void not_available(const Request& request) {
  answer(request, RpcError{-32601, "The requested method is not available."});
}

void subscribe(const Request& request) {
  const json& params = params_of(request);
  if (!string_member(params, "session_id")) {
    return answer(request, invalid_params("Supply session_id as a string."));
  }
  // Only a page sure of it says that the session held no message: anything
  // else is taken as not knowing.
  const bool unprompted = json_member(params, "held_messages") == false;
  subscribe_session(request.connection, *request.id, *string_member(params, "session_id"), unprompted);
}

// Always succeeds, whatever the id names.
void leave(const Request& request) {
  auto session_id = string_member(params_of(request), "session_id");
  if (!session_id) return answer(request, invalid_params("Supply session_id as a string."));
  unsubscribe(request.connection, *session_id);
  answer(request, json(nullptr));
}

void create(const Request& request) {
  auto params = deserialize_create_session_params(params_of(request));
  if (!params) return answer(request, invalid_params(params.error().display()));
  if (!agent_traits(params->agent_id).addressable) {
    return answer(request, invalid_params(std::string(kOnlyAddressableAgents)));
  }
  spawn_request_task(request.connection,
                     create_session(params->agent_id, std::move(params->cwd), *request.id, request.connection));
}

void start_read_file(const Request& request) {
  auto read = parse_read_file_params(params_of(request), request.connection);
  if (!read) return answer(request, invalid_params(read.error().display()));
  spawn_request_task(request.connection, read_file(std::move(*read), *request.id, request.connection));
}

// The reply to a session method that succeeded, which means accepted, not
// done: it follows the patches the method published, also those whose texts
// are still being written.
void answer_after_patches(const Request& request, json result) {
  if (request.id == nullptr) return;
  if (auto session_id = string_member(params_of(request), "session_id")) {
    if (auto session = find_session(*session_id)) {
      auto text = std::make_shared<const std::string>(reply_text(*request.id, std::move(result)));
      return (*session)->outbox->deliver_reply(std::move(text), request.connection);
    }
  }
  answer(request, std::move(result));
}

// The session methods answered at once with their operation's result; an
// operation may take the connection that asks.
template <auto act>
void act_on_session(const Request& request) {
  Result<json> outcome = [&] {
    if constexpr (std::is_invocable_v<decltype(act), const json&, const ClientConnection&>) {
      return act(params_of(request), request.connection);
    } else {
      return act(params_of(request));
    }
  }();
  if (!outcome) return answer(request, invalid_params(outcome.error().display()));
  answer_after_patches(request, std::move(*outcome));
}

// session.queue_message, whose refusals differ in their code.
void queue_on_session(const Request& request) {
  RpcOutcome outcome = queue_message_request(params_of(request));
  if (auto* result = std::get_if<json>(&outcome)) return answer_after_patches(request, std::move(*result));
  answer(request, outcome);
}

void start_get_agents(const Request& request) {
  spawn_request_task(request.connection, get_agents(*request.id, request.connection));
}

void start_get_sessions(const Request& request) {
  spawn_request_task(request.connection, get_sessions(*request.id, request.connection));
}

// Never answered, whatever `params` holds: the outcome reaches every browser
// as a notification.
void start_delete(const Request& request) {
  delete_session(request.connection, string_member(params_of(request), "session_id").value_or(""));
}

void get_cwd(const Request& request) {
  auto directory = current_directory();
  if (!directory) return answer(request, RpcError{-32603, directory.error().display()});
  answer(request, json(std::move(*directory)));
}

enum class Accepts { Requests, RequestsAndNotifications };

struct Method {
  std::string_view name;
  Accepts accepts;
  void (*handle)(const Request&);
  // Its answer may wait (for a task, or behind its session's patches): past
  // the connection's bound of requests waiting it is refused.
  bool may_wait = true;
  // Handled whatever `params` holds, before it is checked to be an object.
  bool any_params = false;
};

// Every browser method, in the order in which they are recognised. The
// entries that answer `not_available` keep their place and their checks
// until the operation behind them is built.
constexpr Method kMethods[] = {
    // Never answered: its refusal past the bound is a notification.
    {"delete_session", Accepts::RequestsAndNotifications, start_delete, /*may_wait=*/false, /*any_params=*/true},
    {"get_agents", Accepts::Requests, start_get_agents},
    {"get_sessions", Accepts::Requests, start_get_sessions},
    {"session.subscribe", Accepts::Requests, subscribe},
    // The session methods from here on are refused while their conversation
    // is being deleted (checked_against_deletions).
    {"create_session", Accepts::Requests, create},
    {"session.read_file", Accepts::Requests, start_read_file},
    {"get_cwd", Accepts::RequestsAndNotifications, get_cwd, /*may_wait=*/false},
    {"session.stop", Accepts::RequestsAndNotifications, act_on_session<stop_request>},
    {"session.resume", Accepts::RequestsAndNotifications, act_on_session<resume_request>},
    {"session.relaunch", Accepts::RequestsAndNotifications, act_on_session<relaunch_request>},
    {"session.mark_read", Accepts::RequestsAndNotifications, act_on_session<mark_read_request>},
    {"session.unsubscribe", Accepts::RequestsAndNotifications, leave, /*may_wait=*/false},
    {"session.tool_respond", Accepts::RequestsAndNotifications, act_on_session<tool_respond_request>},
    {"session.unqueue_message", Accepts::RequestsAndNotifications, act_on_session<unqueue_message_request>},
    {"session.queue_message", Accepts::RequestsAndNotifications, queue_on_session},
};

const Method* find_method(std::string_view name) {
  auto found = std::find_if(std::begin(kMethods), std::end(kMethods),
                            [&](const Method& method) { return method.name == name; });
  return found == std::end(kMethods) ? nullptr : found;
}

// Unknown names beginning with "session." are checked too. Subscription
// judges deletions itself, and leaving a session is always allowed.
bool checked_against_deletions(std::string_view method) {
  return method.starts_with("session.") && method != "session.subscribe" && method != "session.unsubscribe";
}

// A `session_id` that is not a string or does not parse passes: the method
// itself refuses it.
bool names_session_being_deleted(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return false;
  auto parsed = parse_session_id(*session_id);
  return parsed && is_being_deleted(parsed->agent, parsed->conversation_id);
}

bool is_valid_id(const json& id) { return id.is_string() || id.is_number() || id.is_null(); }

bool is_request(const json& message) {
  if (!message.is_object()) return false;
  auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return false;
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  auto id = message.find("id");
  return id == message.end() || is_valid_id(*id);
}

// Whether the request would open a session: a new one, or one it
// subscribes to that is not open.
bool opens_session(const Request& request) {
  if (request.method == "create_session") return true;
  if (request.method != "session.subscribe") return false;
  auto session_id = string_member(params_of(request), "session_id");
  return session_id && parse_session_id(*session_id) && !find_session(*session_id);
}

// The refusal of a request past its connection's bound of requests waiting.
// A request that would open a session, or start an agent, where every place
// over all browsers is held would be refused however long it waited: that
// bound is the one named.
std::string refusal_past_waiting_bound(const Request& request) {
  const bool opens = opens_session(request);
  if (opens) {
    if (auto place = reserve_session_place(); !place) return place.error().display();
  }
  if (opens || request.method == "session.relaunch") {
    if (auto place = take_agent_place(); !place) return place.error().display();
  }
  return requests_waiting_refusal();
}

void run(const Method& method, const Request& request) {
  if (method.accepts == Accepts::Requests && request.id == nullptr) return;
  // A notification is never answered, so nothing of it waits.
  if (method.may_wait && request.id != nullptr && request.connection.load().requests_at_bound()) {
    return answer(request, RpcError{-32000, refusal_past_waiting_bound(request)});
  }
  method.handle(request);
}

}  // namespace

std::optional<json> parse_request(std::string_view text) {
  return parse_bounded_json(text, limit_items("json_values"));
}

void dispatch_request(const ClientConnection& connection, std::string_view text) {
  dispatch_request(connection, parse_request(text), text);
}

void dispatch_request(const ClientConnection& connection, std::optional<json> message, std::string_view text) {
  if (!message) return send_reply(connection, nullptr, RpcError{-32700, "The message is not valid JSON."});
  const bool valid = is_request(*message);
  const json* written = valid ? find_member(*message, "id") : nullptr;
  // An id longer than any client draws is refused before it is written out.
  // An id is held by every request that is answered later (a listing, a
  // start-up, a file read) and comes back in its reply; clients draw short
  // ones (a UUID is 38 bytes written), and one far longer would only let a
  // browser make the server hold the same bytes once per request in flight.
  const std::size_t id_limit = limit_bytes("request_id_bytes");
  const bool too_long =
      written != nullptr && written->is_string() && written->get_ref<const std::string&>().size() > id_limit;
  std::optional<RequestId> id;
  if (written != nullptr && !too_long) id = RequestId::as_written(*written, text);
  // Malformed messages are answered with id null even when they carry one,
  // and so is an id longer than any client draws.
  if (!valid || too_long || (id && id->text().size() > id_limit)) {
    return send_reply(connection, nullptr, RpcError{-32600, "The message is not a valid JSON-RPC request."});
  }
  const Request request{connection, message->at("method").get_ref<const std::string&>(), id ? &*id : nullptr,
                        find_member(*message, "params")};

  const Method* method = find_method(request.method);
  if (method != nullptr && method->any_params) return run(*method, request);
  if (request.params != nullptr && !request.params->is_object()) {
    return answer(request, invalid_params("Request parameters must be an object."));
  }
  if (checked_against_deletions(request.method) && names_session_being_deleted(params_of(request))) {
    return answer(request, RpcError{-32000, "The session is being deleted."});
  }
  if (method == nullptr) return not_available(request);
  run(*method, request);
}

}  // namespace tidewharf
