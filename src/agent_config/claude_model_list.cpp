/*
 * Reads model ids and effort choices out of Claude Code's model list, turning malformed entries
 * into errors.
 */
#include "agent_config/claude_model_list.hpp"

#include "agent_config/model_list_bound.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

Result<std::string> read_claude_model_entry(const json& entry) {
  auto value = string_member(entry, "value");
  if (!value) return Error("Claude Code returned a model without an identifier.");
  return std::move(*value);
}

Result<std::vector<std::string>> claude_model_ids(const json& models) {
  if (!models.is_array()) return Error("Claude Code did not return its available models.");
  std::vector<std::string> ids;
  ListBound room = model_list_bound();
  for (const json& entry : models) {
    auto id = read_claude_model_entry(entry);
    if (!id) return std::move(id).error();
    // The id that no longer fits ends the list without an error; entries after it are not even
    // checked for an identifier.
    if (!room.take(id->size())) {
      note_list_cut("Claude Code's models");
      break;
    }
    ids.push_back(std::move(*id));
  }
  return ids;
}

Result<json> claude_effort_choices(const json& models, const json& model) {
  json choices = json::array();
  if (!model.is_string() || !models.is_array()) return choices;
  for (const json& entry : models) {
    if (!entry.is_object()) continue;
    if (json_member(entry, "value") != model && json_member(entry, "resolvedModel") != model) continue;
    const json& levels = json_member(entry, "supportedEffortLevels");
    if (levels.is_array()) choices = levels;
    // The first match decides even when it lists no levels: later entries are not consulted and
    // the choices stay empty.
    break;
  }
  // Checked after the search, so only the matching entry's levels can cause a failure, not those
  // of other models.
  for (const json& choice : choices) {
    if (!choice.is_string()) return Error("Claude Code returned invalid effort choices.");
  }
  return choices;
}

}  // namespace tidewharf
