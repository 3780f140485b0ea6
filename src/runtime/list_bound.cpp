/*
 * Logs the warning for a cut list, copying its name since a log field owns its value.
 */
#include "runtime/list_bound.hpp"

#include <string>

#include "runtime/log.hpp"

namespace tidewharf {

void note_list_cut(std::string_view list) {
  log::warn(log::Target::Tidewharf, "An agent's list went past what is kept of it; the rest is left out.",
            {{"list", std::string(list)}});
}

}  // namespace tidewharf
