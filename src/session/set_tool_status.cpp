/*
 * Builds the message's path prefix once, then appends each flag name to it, turning the status
 * into six booleans by position.
 */
#include "session/set_tool_status.hpp"

#include <string>

#include "session/thread.hpp"

namespace tidewharf {

std::vector<PatchOperation> set_tool_status(std::string_view thread_id, std::size_t message_index,
                                            ToolStatus status) {
  std::string message_path = thread_pointer(thread_id);
  message_path += "/messages/";
  message_path += std::to_string(message_index);
  message_path += '/';
  std::vector<PatchOperation> operations;
  operations.reserve(kToolStatusFlags.size());
  for (std::size_t flag = 0; flag < kToolStatusFlags.size(); ++flag) {
    // Flags start at status 1: Running is 2, so index 1 is true; None is 0 and matches no index.
    bool selected = static_cast<std::size_t>(status) == flag + 1;
    operations.push_back(replace_op(message_path + std::string(kToolStatusFlags[flag]), selected));
  }
  return operations;
}

}  // namespace tidewharf
