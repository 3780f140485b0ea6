#pragma once
// The pieces that the dispatch of queued messages hands between its steps:
// the entry it chose and how a pass ends.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"
#include "session/session.hpp"

namespace tidewharf {

// How one pass over the queue ends.
enum class PassEnd {
  Done,     // nothing more in this call
  Again,    // start over: something changed that may let the next entry go
  Release,  // answer the approvals the user already allowed (Codex), then stop
};

// The queue entry a pass chose, copied out of the document.
struct QueuedEntry {
  std::size_t index = 0;  // its place in `/queue` when chosen
  std::string id;
  std::optional<std::string> text;
  nlohmann::json images;  // an array of {name, src}
};

// The `replace` that marks the entry at `index` as handed to the agent.
inline PatchOperation sent_mark(std::size_t index) {
  return replace_op("/queue/" + std::to_string(index) + "/sent", true);
}

}  // namespace tidewharf
