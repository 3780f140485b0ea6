/*
 * Builds JSON Patch operations from a thread's messages and offers two small readers of message
 * content. The two tool functions walk the array, pick running messages and address them by index.
 * The operations are therefore valid only while the array keeps its order, and must be applied
 * before messages are inserted or removed.
 */
#include "agent_messages/thread_messages.hpp"

#include "records/message_reads.hpp"
#include "records/tool_status.hpp"

namespace tidewharf {
namespace {

// Ends with a slash so that callers append the bare flag name: "/threads/t" and 2 give
// "/threads/t/messages/2/".
std::string message_pointer(std::string_view thread_pointer, std::size_t index) {
  std::string path(thread_pointer);
  path += "/messages/";
  path += std::to_string(index);
  path += '/';
  return path;
}

}  // namespace

std::vector<PatchOperation> cancel_running_tools(std::string_view thread_pointer, const nlohmann::json& messages) {
  std::vector<PatchOperation> operations;
  if (!messages.is_array()) return operations;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    if (!is_running(messages[index])) continue;
    std::string base = message_pointer(thread_pointer, index);
    // Writes the whole set of flags, so that no earlier status stays true beside `cancelled`.
    for (auto flag : kToolStatusFlags) {
      operations.push_back(replace_op(base + std::string(flag), flag == "cancelled"));
    }
  }
  return operations;
}

std::vector<PatchOperation> stop_turn_tools(std::string_view thread_pointer, const nlohmann::json& messages,
                                            const std::string& thread_id, std::string_view turn_id,
                                            const std::map<MessageKey, std::string>& message_turns) {
  std::vector<PatchOperation> operations;
  if (!messages.is_array()) return operations;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const auto& message = messages[index];
    if (!is_running(message)) continue;
    auto id = message.find("id");
    // Without a string id the message cannot be tied to a turn, so it keeps running.
    if (id == message.end() || !id->is_string()) continue;
    auto turn = message_turns.find(MessageKey(thread_id, id->get<std::string>()));
    if (turn == message_turns.end() || turn->second != turn_id) continue;
    operations.push_back(replace_op(message_pointer(thread_pointer, index) + "running", false));
  }
  return operations;
}

bool is_non_compact_tool(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  auto type = message.find("type");
  if (type == message.end() || *type != "tool") return false;
  auto name = message.find("name");
  // A tool without a name counts as non-compact.
  return name == message.end() || *name != "compact";
}

std::vector<std::string> collect_texts(const nlohmann::json& elements) {
  std::vector<std::string> texts;
  if (!elements.is_array()) return texts;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    auto text = element.find("text");
    // An empty string is kept as an element; only a missing or non-string text is skipped.
    if (text != element.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
  return texts;
}

}  // namespace tidewharf
