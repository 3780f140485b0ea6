/*
 * Reads threads and messages straight out of the session document. The lookups hand back an index
 * or a pointer into the JSON rather than a copy, so a result must not be kept across a change to
 * that array. A missing thread or message comes back as null or no value, not as an exception.
 * Only finish_thread_loading changes the document.
 */
#include "agent_messages/message_readers.hpp"

#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {

using nlohmann::json;

std::optional<std::uint64_t> read_count(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The JSON library can hold a non-negative integer as signed when it was built from a signed C++
  // value, so the type alone does not decide: a signed 5 passes here, while -1 and 5.0 give no
  // value.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::size_t> find_message_index(const json& messages, std::string_view id) {
  if (!messages.is_array()) return std::nullopt;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    if (message_with_id(id, messages[index])) return index;
  }
  return std::nullopt;
}

const json* find_message(const json& messages, std::string_view id) {
  auto index = find_message_index(messages, id);
  return index ? &messages[*index] : nullptr;
}

bool has_thread(const Session& session, std::string_view thread_id) {
  const json& threads = json_member(session.document, "threads");
  // get_ref throws when the value is not an object, so the is_object test has to come first.
  return threads.is_object() && threads.get_ref<const json::object_t&>().contains(thread_id);
}

const json* thread_messages(const Session& session, std::string_view thread_id) {
  if (!has_thread(session, thread_id)) return nullptr;
  const json& messages = json_member(json_member(json_member(session.document, "threads"), thread_id), "messages");
  // A thread that is there but has no messages array gives null too, so null alone does not prove
  // that the thread is absent.
  return messages.is_array() ? &messages : nullptr;
}

std::optional<std::string> copy_optional_text(const std::optional<std::string>& text) { return text; }

std::optional<std::string> find_parent_thread_id(const std::optional<std::string>& parent_id,
                                                 const json& thread_item) {
  // A given parent wins even when it is an empty string, since only its presence is tested.
  if (parent_id) return parent_id;
  return as_text(json_member(
      json_member(json_member(json_member(thread_item, "source"), "subAgent"), "thread_spawn"), "parent_thread_id"));
}

Result<void> finish_thread_loading(Result<void> earlier, Session& session, std::string_view thread_id) {
  // After an earlier failure nothing is published, so is_loading keeps the value it had.
  if (!earlier) return earlier;
  return publish_patch(session, {replace_op(thread_pointer(thread_id) + "/is_loading", false)});
}

}  // namespace tidewharf
