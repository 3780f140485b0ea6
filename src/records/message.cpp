/*
 * Turns a Message into its JSON object and answers status questions about that form.
 * serialize_message writes the shared keys, then visits the content so that one of two writers
 * adds the rest. message_to_value goes through it as well, but for a text message it takes the
 * strings out first and moves them in afterwards. The predicates at the end read the JSON flags,
 * not ToolFlags, so they work on messages already in a document.
 */
#include "records/message.hpp"

#include <utility>

#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  if (value) return *value;
  return nullptr;
}

void write_text(nlohmann::json& out, const TextMessage& text) {
  out["type"] = "text";
  out["text"] = optional_value(text.text);
  out["images"] = text.images;
}

void write_tool(nlohmann::json& out, const ToolMessage& tool) {
  out["type"] = "tool";
  out["name"] = tool.name;
  out["needs_approval"] = tool.flags.needs_approval;
  out["running"] = tool.flags.running;
  out["completed"] = tool.flags.completed;
  out["rejected"] = tool.flags.rejected;
  out["cancelled"] = tool.flags.cancelled;
  out["failed"] = tool.flags.failed;
  out["error"] = optional_value(tool.error);
  out["reason"] = optional_value(tool.reason);
  out["command"] = optional_value(tool.command);
  out["file_path"] = optional_value(tool.file_path);
  out["detail"] = optional_value(tool.detail);
  out["output"] = optional_value(tool.output);
  out["signal"] = optional_value(tool.signal);
  // Refers to the element inside `out`; starting it as an array makes a tool without changes give
  // [] instead of null.
  auto& changes = out["changes"] = nlohmann::json::array();
  for (const auto& change : tool.changes) changes.push_back(serialize_file_change(change));
  out["duration_ms"] = optional_value(tool.duration_ms);
  out["exit_code"] = optional_value(tool.exit_code);
}

}  // namespace

ToolFlags ToolFlags::of(ToolStatus status) noexcept {
  ToolFlags flags;
  switch (status) {
    case ToolStatus::None: break;
    case ToolStatus::NeedsApproval: flags.needs_approval = true; break;
    case ToolStatus::Running: flags.running = true; break;
    case ToolStatus::Completed: flags.completed = true; break;
    case ToolStatus::Rejected: flags.rejected = true; break;
    case ToolStatus::Cancelled: flags.cancelled = true; break;
    case ToolStatus::Failed: flags.failed = true; break;
  }
  return flags;
}

nlohmann::json serialize_message(const Message& message) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = message.id;
  out["role"] = message.role;
  // Tests presence, not the value: a `sent` of false is still written.
  if (message.sent) out["sent"] = *message.sent;
  std::visit(
      [&out](const auto& content) {
        if constexpr (std::is_same_v<std::decay_t<decltype(content)>, TextMessage>) {
          write_text(out, content);
        } else {
          write_tool(out, content);
        }
      },
      message.content);
  return out;
}

nlohmann::json message_to_value(Message message) {
  auto* text = std::get_if<TextMessage>(&message.content);
  if (text == nullptr) return serialize_message(message);
  // The text and the images move into the value: a long prompt is not held
  // once more while its entry is built.
  TextMessage moved = std::exchange(*text, TextMessage{});
  // With its content emptied, the message serializes `text` as null and `images` as [], so the
  // keys exist and the loop below has an array to push onto.
  nlohmann::json out = serialize_message(message);
  out["text"] = moved.text ? nlohmann::json(std::move(*moved.text)) : nlohmann::json(nullptr);
  auto& images = out["images"];
  // Repeats the keys of Image's to_json, which takes a const Image and has to copy; a key changed
  // there must change here too.
  for (Image& image : moved.images) {
    nlohmann::json value = nlohmann::json::object();
    value["name"] = std::move(image.name);
    value["src"] = std::move(image.src);
    images.push_back(std::move(value));
  }
  return out;
}

bool is_unfinished_tool(const nlohmann::json& message) {
  return has_text(message, "type", "tool") && !is_true(message, "completed") && !is_true(message, "failed");
}

// A tool whose only flag is `rejected` is unfinished but not open; one with no flag set is both.
bool is_open_tool(const nlohmann::json& message) {
  return is_unfinished_tool(message) && !is_true(message, "rejected") && !is_true(message, "cancelled");
}

}  // namespace tidewharf
