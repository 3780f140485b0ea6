/*
 * Reads the reported model list leniently: a value that is not an array gives an empty result, and
 * entries without a string id are left out of the ids.
 */
#include "agent_config/copilot_model_choices.hpp"

#include "agent_config/model_list_bound.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

nlohmann::json copilot_model_ids(const nlohmann::json& list) {
  nlohmann::json ids = nlohmann::json::array();
  if (!list.is_array()) return ids;
  ListBound room = model_list_bound();
  for (const auto& entry : list) {
    const auto& id = json_member(entry, "id");
    if (!id.is_string()) continue;
    // Each id is charged by its length in bytes. The first that does not fit ends the list, even
    // if a later, shorter one would.
    if (!room.take(id.get_ref<const std::string&>().size())) {
      note_list_cut("Copilot's models");
      break;
    }
    ids.push_back(id);
  }
  return ids;
}

nlohmann::json copilot_effort_choices(const nlohmann::json& list, const nlohmann::json& model_id) {
  if (!list.is_array()) return nlohmann::json::array();
  for (const auto& entry : list) {
    if (json_member(entry, "id") != model_id) continue;
    const auto& efforts = json_member(entry, "supportedReasoningEfforts");
    return strings_of(efforts);
  }
  return nlohmann::json::array();
}

}  // namespace tidewharf
