#pragma once
// A thread of a session document, under /threads/<id>: its messages, its
// status flags, its error and its settings.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"

namespace tidewharf {

// The thread object with every key a thread has: no messages, every flag
// false, every setting null.
nlohmann::json build_thread(std::optional<std::string> parent_thread_id, std::optional<std::string> name);

// "/threads/" and the id as one escaped pointer token: a/b~c gives
// /threads/a~1b~0c. Every path into a thread starts here.
std::string thread_pointer(std::string_view thread_id);

// `count` removes of <thread>/messages/0: applied in order they delete the
// thread's first `count` messages.
std::vector<PatchOperation> remove_leading_messages(std::string_view thread_pointer, std::size_t count);

// How many of a thread's `held` messages, the oldest, go when `adding` more
// are appended, so that it keeps its newest thread_messages.
std::size_t messages_past_limit(std::size_t held, std::size_t adding);

// `value` (a thread's cwd, say) is not `path` written as a JSON string. A
// path that is not UTF-8 text has no JSON form, so every value is other than
// it.
bool is_other_path(const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace tidewharf
