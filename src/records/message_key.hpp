#pragma once
// MessageKey: a message's place across the session's threads.

#include <string>
#include <utility>

namespace tidewharf {

// (thread id, message id)
using MessageKey = std::pair<std::string, std::string>;

}  // namespace tidewharf
