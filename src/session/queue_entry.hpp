#pragma once
// QueueEntry: one user message waiting in the document's `queue`: a text
// message of role user that also carries `sent`.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "records/image.hpp"
#include "records/message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The entries of one session's queue hold the queue_bytes limit of text and
// images together, sent ones included (they stay until the agent has taken
// them): twice the largest message a browser may send, with room for three
// prompts at the client's own limit of 20 MB. A person who queues while the
// agent works never comes near it, and a browser that queues faster than the
// agent takes its messages is refused past it.

// What a message weighs towards that bound: the bytes of its text, and of
// each image's name and data URL.
std::size_t queue_entry_bytes(const std::optional<std::string>& text, const std::vector<Image>& images);

// What the entries of the session's queue weigh together.
std::size_t queued_bytes(const Session& session);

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
