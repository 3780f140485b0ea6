#pragma once
// Small readers over agent messages and a thread's `messages` that the
// translators and handle_agent_message share. Agent JSON is read strictly:
// an absent member reads as null, type tests are exact, and a count is a
// JSON integer of at least 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// A JSON integer of at least 0; a negative number, a fraction or an
// exponent form is not a count.
std::optional<std::uint64_t> read_count(const nlohmann::json& value);

// The first message whose `id` is a string equal to `id`.
std::optional<std::size_t> find_message_index(const nlohmann::json& messages, std::string_view id);
const nlohmann::json* find_message(const nlohmann::json& messages, std::string_view id);

// The document's `threads` has a member `thread_id`.
bool has_thread(const Session& session, std::string_view thread_id);

// The thread's `messages` array, or null when the thread is not there.
const nlohmann::json* thread_messages(const Session& session, std::string_view thread_id);

std::optional<std::string> copy_optional_text(const std::optional<std::string>& text);

// `parent_id` when given, else the item's source.subAgent.thread_spawn.parent_thread_id text.
std::optional<std::string> find_parent_thread_id(const std::optional<std::string>& parent_id,
                                                 const nlohmann::json& thread_item);

// `earlier` when it is a failure; else publishes `is_loading` false for the
// thread and returns that outcome.
Result<void> finish_thread_loading(Result<void> earlier, Session& session, std::string_view thread_id);

}  // namespace tidewharf
