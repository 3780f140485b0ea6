#pragma once
// apply_patch: a list of operations applied to a document in place, all or
// nothing. Each applied operation leaves its inverse in an undo log; the first
// failure undoes the earlier operations newest first and is returned, so the
// document is exactly as it was. Only the values that an operation overwrites
// or removes move into the log; the document is never copied.

#include <span>

#include "json_patch/patch_operation.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// Failures: "Remove target does not exist.", "Replace target does not
// exist.", "Append value must be a string.", "Append target must be an
// existing string.", and for `add` a target whose parent is missing or no
// container, or an array index that is invalid or past the end.
Result<void> apply_patch(json& document, std::span<const PatchOperation> operations);

// The same, but the values of add and replace move into the document rather
// than being copied, and are left empty, whether the patch applies or not:
// for a caller that needs the operations' values no more.
Result<void> apply_patch_moving_values(json& document, std::span<PatchOperation> operations);

}  // namespace tidewharf
