#pragma once
// QueueEntry: one user message waiting in the document's `queue`: a text
// message of role user that also carries `sent`.

#include <optional>
#include <string>
#include <vector>

#include "records/image.hpp"
#include "records/message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// An unsent entry. An empty text is stored as no text (null).
Message make_queue_entry(std::string id, std::optional<std::string> text, std::vector<Image> images);

// Publishes the removal of the queue entry whose `id` is `id`; without such
// an entry nothing changes and it succeeds.
Result<void> remove_queue_entry(Session& session, std::string_view id);

// The value of the slash command queued as entry `id`: its text after the
// command word, trimmed. None when there is no such entry, it has no text, or
// the text holds nothing after its first word.
std::optional<std::string> queue_value(const Session& session, std::string_view id);

}  // namespace tidewharf
