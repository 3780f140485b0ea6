#pragma once
// A thread of a session document, under /threads/<id>: its messages, its
// status flags, its error and its settings.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

// The thread object with every key a thread has: no messages, every flag
// false, every setting null.
nlohmann::json build_thread(std::optional<std::string> parent_thread_id, std::optional<std::string> name);

// "/threads/" and the id as one escaped pointer token: a/b~c gives
// /threads/a~1b~0c. Every path into a thread starts here.
std::string thread_pointer(std::string_view thread_id);

}  // namespace tidewharf
