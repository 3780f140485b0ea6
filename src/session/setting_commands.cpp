/*
 * Compares the descriptor's `name` with three fixed texts; a further setting command has to be
 * added here.
 */
#include "session/setting_commands.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

bool is_setting_command(const nlohmann::json& descriptor) {
  return has_text(descriptor, "name", "model") || has_text(descriptor, "name", "effort") ||
         has_text(descriptor, "name", "approval");
}

}  // namespace tidewharf
