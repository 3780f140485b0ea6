#pragma once
// A Codex file-change item reported again (its patch updated, its item
// completed) keeps the before-texts that the server found for its changes.

#include <nlohmann/json.hpp>

namespace tidewharf {

// Each of `changes` without a before-text takes the before-text of the first
// equal change of `earlier` (same `path`, `new_path` and `patch`) not yet
// taken, when that is a text. Equal changes pair up in order, so each text
// of `earlier` goes to one change at most: a report that names one change a
// thousand times does not make a thousand copies of its text.
void carry_before_texts(nlohmann::json& changes, const nlohmann::json& earlier);

}  // namespace tidewharf
