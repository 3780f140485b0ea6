#include "agent_messages/normalize_file_changes.hpp"

namespace tidewharf {

Result<std::vector<FileChange>> normalize_file_changes(Agent, const nlohmann::json&) {
  return std::vector<FileChange>{};
}

}  // namespace tidewharf
