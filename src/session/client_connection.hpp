#pragma once
// ClientConnection: the sending end of one browser connection's outgoing
// queue of JSON texts. Two handles are the same connection when they feed the
// same queue (`same_queue`). Texts are shared, so one notification written
// once reaches every subscriber without copying its bytes.

#include <memory>
#include <string>

#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

using SharedText = std::shared_ptr<const std::string>;
using ClientConnection = QueueSender<SharedText>;

}  // namespace tidewharf
