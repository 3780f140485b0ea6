#pragma once
// json_text: the one way the program writes a JSON value as text. Strings
// may hold agent output, file names or transcript text that is not valid
// UTF-8; such bytes are written as U+FFFD instead of throwing, so that
// writing a value never fails.

#include <string>

#include <nlohmann/json.hpp>

namespace tidewharf {

// Compact text, or indented by `indent` spaces when it is not negative.
std::string json_text(const nlohmann::json& value, int indent = -1);

}  // namespace tidewharf
