/*
 * Turns the JSON parameters of browser requests into calls on open sessions. The handlers check
 * their parameters, look the session up with find_session and call the session operation last, so
 * an early return leaves the session as it was. Queueing a message picks an error code for each
 * refusal, while the other handlers return a plain Error or, once the operation was called, JSON
 * null.
 */
#include "app/session_commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "agent_messages/image_attachment.hpp"
#include "app/agent_starts.hpp"
#include "app/browser_params.hpp"
#include "app/session_table.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session_life/mark_read.hpp"
#include "session_life/queue_message.hpp"
#include "session_life/relaunch.hpp"
#include "session_life/resume.hpp"
#include "session_life/stop.hpp"
#include "session_life/tool_respond.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The form alone; whether the agents take the image is checked once the
// session is known.
bool is_image_data_url(std::string_view src) {
  constexpr std::string_view prefix = "data:image/";
  // The marker is searched from index 11 on, past the prefix: data:image/png;base64,AAAA passes
  // with the marker at index 14, while data:image/svg+xml,... has none and fails.
  return src.starts_with(prefix) && src.find(";base64,", prefix.size()) != std::string_view::npos;
}

Result<std::string> session_id_of(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  return std::move(*session_id);
}

// Serves the handlers that check no parameter but session_id. Those with more call session_id_of
// and look the session up after all checks, so a malformed request hears about its parameter even
// when the session is not open.
Result<std::shared_ptr<Session>> named_session(const json& params) {
  auto session_id = session_id_of(params);
  if (!session_id) return std::move(session_id).error();
  return find_session(*session_id);
}

}  // namespace

RpcOutcome queue_message_request(const json& params) {
  auto invalid = [](std::string text) { return RpcError{-32602, std::move(text)}; };
  auto message = deserialize_queue_message_params(params);
  if (!message) return invalid(message.error().display());
  // Absent and empty text count alike: images alone make a message, and so does a text of one
  // space.
  if ((!message->text || message->text->empty()) && message->images.empty()) {
    return invalid("Supply text or at least one image.");
  }
  for (const Image& image : message->images) {
    if (!is_image_data_url(image.src)) return invalid("Supply images as Base64 image data URLs.");
  }
  auto session = find_session(message->session_id);
  if (!session) return invalid(session.error().display());
  // Every image is checked before anything is queued, so one refused image refuses the whole
  // message.
  for (const Image& image : message->images) {
    if (auto taken = check_attachable_image(image.src); !taken) return RpcError{-32000, taken.error().display()};
  }
  // Nothing could take it: the page gives the prompt back.
  if (is_never_saved(**session)) return RpcError{-32000, std::string(kNeverSavedText)};
  // Checked while text and images are still in `message`, since the call below moves them out.
  // Nothing waits between the two calls, so the room found here is still there.
  if (auto room = check_queue_room(**session, message->text, message->images); !room) {
    return RpcError{-32000, room.error().display()};
  }
  queue_message(**session, std::move(message->text), std::move(message->images));
  return json{{"success", true}};
}

Result<json> mark_read_request(const json& params) {
  auto session = named_session(params);
  if (!session) return std::move(session).error();
  mark_read(**session);
  return json(nullptr);
}

Result<json> unqueue_message_request(const json& params) {
  auto session_id = session_id_of(params);
  if (!session_id) return std::move(session_id).error();
  auto queue_id = string_member(params, "queue_id");
  if (!queue_id) return Error("Supply queue_id as a string.");
  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  unqueue_message(**session, *queue_id);
  return json(nullptr);
}

Result<json> stop_request(const json& params) {
  auto session_id = session_id_of(params);
  if (!session_id) return std::move(session_id).error();
  // Stays empty when the request names no thread, and stop receives it that way; a thread_id of 7
  // is refused, not ignored.
  std::optional<std::string> thread_id;
  if (const json* member = find_member(params, "thread_id")) {
    if (!member->is_string()) return Error("Supply thread_id as a string.");
    thread_id = member->get<std::string>();
  }
  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  stop(**session, thread_id);
  return json(nullptr);
}

Result<json> resume_request(const json& params) {
  auto session = named_session(params);
  if (!session) return std::move(session).error();
  resume(**session);
  return json(nullptr);
}

Result<json> relaunch_request(const json& params, const ClientConnection& requester) {
  auto session = named_session(params);
  if (!session) return std::move(session).error();
  // relaunch takes the shared handle itself, not a reference to the session as the other
  // operations here do.
  relaunch(*session, started_in_turn_of(requester, StartAsked::Relaunch));
  return json(nullptr);
}

Result<json> tool_respond_request(const json& params) {
  auto session_id = session_id_of(params);
  if (!session_id) return std::move(session_id).error();
  auto thread_id = string_member(params, "thread_id");
  if (!thread_id) return Error("Supply thread_id as a string.");
  auto message_id = string_member(params, "message_id");
  if (!message_id) return Error("Supply message_id as a string.");
  const json* allow = find_member(params, "allow");
  // A permission answer has no default: a missing allow or the text "true" is refused, so
  // get<bool> below only meets a real boolean.
  if (allow == nullptr || !allow->is_boolean()) return Error("Supply allow as a boolean.");
  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  tool_respond(**session, *thread_id, *message_id, allow->get<bool>());
  return json(nullptr);
}

}  // namespace tidewharf
