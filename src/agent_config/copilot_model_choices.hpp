#pragma once
// Copilot's model list as the document offers it: the model ids, and the
// effort choices of the current model. Read when the conversation opens and
// again when a model change is confirmed.

#include <nlohmann/json.hpp>

namespace tidewharf {

// The `id` of every entry that has a string one, in list order, as many as
// a session offers (model_list_bound).
nlohmann::json copilot_model_ids(const nlohmann::json& list);

// `supportedReasoningEfforts` of the first entry whose `id` equals
// `model_id` (null matches a missing id), its strings in order; else [].
nlohmann::json copilot_effort_choices(const nlohmann::json& list, const nlohmann::json& model_id);

}  // namespace tidewharf
