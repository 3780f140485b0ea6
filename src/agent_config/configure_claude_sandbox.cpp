#include "agent_config/configure_claude_sandbox.hpp"

namespace tidewharf {

// The sandbox settings sequence comes with its own change; until then there
// is nothing to set and no settings reply.
Task<Result<nlohmann::json>> configure_claude_sandbox(std::optional<std::filesystem::path> working_directory,
                                                      std::shared_ptr<JsonProcess> process) {
  (void)working_directory;
  (void)process;
  co_return nlohmann::json(nullptr);
}

}  // namespace tidewharf
