#pragma once
// The browser's controls of an open session: stop, resume, relaunch and the
// answer to a tool's permission request. Each reads its parameters, finds the
// session and acts on it at once; the outcome reaches the browser only
// through the session's patches.

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// The first failing parameter check's text, or the session lookup's;
// nothing is changed then.
Result<void> stop_session(const nlohmann::json& params);
Result<void> resume_session(const nlohmann::json& params);
Result<void> relaunch_session(const nlohmann::json& params);
Result<void> respond_to_tool(const nlohmann::json& params);

}  // namespace tidewharf
