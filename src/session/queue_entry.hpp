#pragma once
// QueueEntry: one user message waiting in the document's `queue`: a text
// message of role user that also carries `sent`.

#include <optional>
#include <string>
#include <vector>

#include "records/message.hpp"
#include "records/image.hpp"

namespace tidewharf {

// An unsent entry. An empty text is stored as no text (null).
Message make_queue_entry(std::string id, std::optional<std::string> text, std::vector<Image> images);

}  // namespace tidewharf
