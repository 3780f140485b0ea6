#pragma once
// set_tool_status: the operations that leave exactly one status flag of a
// tool message true.

#include <cstddef>
#include <string_view>
#include <vector>

#include "json_patch/patch_operation.hpp"
#include "records/tool_status.hpp"

namespace tidewharf {

// Six `replace` operations, one per flag in the fixed order, at
// <thread>/messages/<index>/<flag>: true for the flag `status` selects, false
// for the others (all false for None). Not published.
std::vector<PatchOperation> set_tool_status(std::string_view thread_id, std::size_t message_index,
                                            ToolStatus status);

}  // namespace tidewharf
