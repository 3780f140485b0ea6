/*
 * Builds thread objects, the paths into them and the operations that trim them. Nothing here
 * changes a session: the results are plain values, and a count from messages_past_limit suits
 * remove_leading_messages.
 */
#include "session/thread.hpp"

#include "json_patch/json_pointer.hpp"
#include "platform/path_text.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {

nlohmann::json build_thread(std::optional<std::string> parent_thread_id, std::optional<std::string> name) {
  auto optional_text = [](std::optional<std::string> text) -> nlohmann::json {
    if (text) return std::move(*text);
    return nullptr;
  };
  return nlohmann::json{
      {"parent_thread_id", optional_text(std::move(parent_thread_id))},
      {"name", optional_text(std::move(name))},
      {"messages", nlohmann::json::array()},
      {"is_active", false},
      {"is_loading", false},
      {"can_stop", false},
      {"is_stopping", false},
      {"is_thinking", false},
      {"error", nullptr},
      {"cwd", nullptr},
      {"model", nullptr},
      {"effort", nullptr},
      {"fast", nullptr},
      {"context_tokens", nullptr},
      {"context_limit", nullptr},
  };
}

std::string thread_pointer(std::string_view thread_id) {
  return append_pointer_token("/threads", thread_id);
}

std::vector<PatchOperation> remove_leading_messages(std::string_view thread_pointer, std::size_t count) {
  std::string first_message(thread_pointer);
  first_message += "/messages/0";
  // Index 0 is right for each remove because the remaining messages move down by one; the thread
  // must hold at least `count` messages.
  return std::vector<PatchOperation>(count, remove_op(std::move(first_message)));
}

std::size_t messages_past_limit(std::size_t held, std::size_t adding) {
  const std::size_t limit = limit_items("thread_messages");
  // With a limit of 100, say, 98 held and 5 added drop 3; 2 held and 150 added drop 2, as no more
  // than the held ones can go.
  return held + adding > limit ? std::min(held, held + adding - limit) : 0;
}

bool is_other_path(const std::filesystem::path& path, const nlohmann::json& value) {
  auto text = platform::path_text(path);
  // The is_string test must come first: get_ref throws on a value of another type.
  return !text || !value.is_string() || value.get_ref<const std::string&>() != *text;
}

}  // namespace tidewharf
