#pragma once
// Claude Code's model list, as its `initialize` result and its `list_models`
// reply carry it: entries with a `value` (the model id), an optional
// `resolvedModel` (the id the value stands for) and an optional
// `supportedEffortLevels`.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// One entry's model id: its string `value`; fails with "Claude Code returned
// a model without an identifier.".
Result<std::string> read_claude_model_entry(const nlohmann::json& entry);

// The model ids of `models` in order, as many as a session offers
// (model_list_bound); fails with "Claude Code did not return its available
// models." when it is not an array, else with the first entry's failure.
Result<std::vector<std::string>> claude_model_ids(const nlohmann::json& models);

// The effort choices of `model`: the `supportedEffortLevels` of the first
// entry whose `value`, or else whose `resolvedModel`, equals it; empty when
// no entry matches or the match lists none. A model that is not a string
// matches nothing: a missing `resolvedModel` is no evidence of a match.
// Fails with "Claude Code returned invalid effort choices." when a choice is
// not a string.
Result<nlohmann::json> claude_effort_choices(const nlohmann::json& models, const nlohmann::json& model);

}  // namespace tidewharf
