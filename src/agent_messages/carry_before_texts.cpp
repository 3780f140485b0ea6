/*
 * Copies before-texts in place from an earlier report of changes to a later one, scanning the
 * earlier list for each change and marking what is used.
 */
#include "agent_messages/carry_before_texts.hpp"

#include <vector>

#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

bool same_change(const nlohmann::json& left, const nlohmann::json& right) {
  for (const char* key : {"path", "new_path", "patch"}) {
    if (json_member(left, key) != json_member(right, key)) return false;
  }
  return true;
}

}  // namespace

void carry_before_texts(nlohmann::json& changes, const nlohmann::json& earlier) {
  if (!changes.is_array() || !earlier.is_array()) return;
  std::vector<bool> taken(earlier.size());
  for (nlohmann::json& change : changes) {
    if (!change.is_object() || !json_member(change, "before_text").is_null()) continue;
    for (std::size_t k = 0; k < earlier.size(); ++k) {
      if (taken[k] || !same_change(earlier[k], change)) continue;
      // Marked even when it has no text, so that pairs keep their order: if the first of two equal
      // earlier changes lacks a text, the second's text still goes to the second change.
      taken[k] = true;
      if (const nlohmann::json& before = json_member(earlier[k], "before_text"); before.is_string()) {
        change["before_text"] = before;
      }
      break;
    }
  }
}

}  // namespace tidewharf
