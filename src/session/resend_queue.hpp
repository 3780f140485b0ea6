#pragma once
// Sending the queue again from its first entry, after a relaunch or a resume,
// or the entries of a prompt that its turn ended without taking.

#include <string>
#include <vector>

#include "json_patch/patch_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// One `replace` of `/queue/<index>/sent` with false for every sent entry, in
// index order.
std::vector<PatchOperation> mark_queue_unsent(const Session& session);

// The same for the sent entries among `entry_ids` only.
std::vector<PatchOperation> mark_queue_unsent(const Session& session, const std::vector<std::string>& entry_ids);

}  // namespace tidewharf
