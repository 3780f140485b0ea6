#pragma once
// Sending the queue again from its first entry, after a relaunch or a resume.

#include <vector>

#include "json_patch/patch_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// One `replace` of `/queue/<index>/sent` with false for every sent entry, in
// index order.
std::vector<PatchOperation> mark_queue_unsent(const Session& session);

}  // namespace tidewharf
