#include "app/session_commands.hpp"

#include "app/browser_params.hpp"
#include "app/session_table.hpp"
#include "runtime/json_readers.hpp"
#include "session_life/mark_read.hpp"
#include "session_life/queue_message.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Only the form is checked here: the type and the data are the agent's to
// judge.
bool is_image_data_url(std::string_view src) {
  constexpr std::string_view prefix = "data:image/";
  return src.starts_with(prefix) && src.find(";base64,", prefix.size()) != std::string_view::npos;
}

Result<std::string> session_id_of(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  return std::move(*session_id);
}

}  // namespace

Result<json> queue_message_request(const json& params) {
  auto message = deserialize_queue_message_params(params);
  if (!message) return std::move(message).error();
  if ((!message->text || message->text->empty()) && message->images.empty()) {
    return Error("Supply text or at least one image.");
  }
  for (const Image& image : message->images) {
    if (!is_image_data_url(image.src)) return Error("Supply images as Base64 image data URLs.");
  }
  auto session = find_session(message->session_id);
  if (!session) return std::move(session).error();
  queue_message(**session, std::move(message->text), std::move(message->images));
  return json{{"success", true}};
}

Result<json> mark_read_request(const json& params) {
  auto session_id = session_id_of(params);
  if (!session_id) return std::move(session_id).error();
  auto session = find_session(*session_id);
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

}  // namespace tidewharf
