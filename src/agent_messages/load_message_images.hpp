#pragma once
// Loading the images that the messages of a thread refer to: local images of
// a Codex user message, and Markdown images of the thread's messages.

#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// `item` is the conversation item whose own images to load; null adds none.
// Called with the session held; it does not wait.
Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item);

}  // namespace tidewharf
