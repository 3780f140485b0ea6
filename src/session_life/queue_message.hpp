#pragma once
// What the user types enters the session's queue first: prompts and slash
// commands alike are appended to the document's `queue`, shown at once, and
// sent when the agent can take them. An entry can be withdrawn until it is
// sent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/image.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Whether the session's queue has room for a message with this text and
// these images (the queue_bytes limit), and the queues of all sessions
// together (all_queue_bytes). The refusal is the sentence the browser is
// answered with; nothing has changed then.
Result<void> check_queue_room(const Session& session, const std::optional<std::string>& text,
                              const std::vector<Image>& images);

// Appends an unsent entry (an empty text is stored as null), clears the main
// thread's error while the agent is idle or running, and dispatches. Its
// failures go to the session, never to the caller.
void queue_message(Session& session, std::optional<std::string> text, std::vector<Image> images);

// Removes the unsent entry with this id; a sent or unknown entry is left
// alone, silently. Never dispatches.
void unqueue_message(Session& session, std::string_view queue_id);

}  // namespace tidewharf
