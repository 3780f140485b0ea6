#pragma once
// A tool's input or output as shown in `detail` and `output`: indented JSON
// text, two spaces per level, members in key order.

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// Fails only when a string holds bytes that are not UTF-8.
Result<std::string> to_pretty_json(const nlohmann::json& value);

}  // namespace tidewharf
