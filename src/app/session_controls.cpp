/*
 * Carries out browser controls on open sessions from their JSON parameters and reports only
 * success or an Error. The session is looked up after the parameter checks, so the operation at
 * the end of each control runs only with complete input. Resume and relaunch need just the session
 * id and share named_session; stop and the tool answer have more to check first and call
 * find_session themselves.
 */
#include "app/session_controls.hpp"

#include <optional>
#include <string>

#include "app/session_table.hpp"
#include "runtime/json_readers.hpp"
#include "session_life/relaunch.hpp"
#include "session_life/resume.hpp"
#include "session_life/stop.hpp"
#include "session_life/tool_respond.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

Result<std::shared_ptr<Session>> named_session(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  return find_session(*session_id);
}

}  // namespace

Result<void> stop_session(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  // Without a thread_id this stays empty and stop is called with no thread; one that is not a
  // string ends the request before the lookup.
  std::optional<std::string> thread_id;
  if (const json* member = find_member(params, "thread_id")) {
    if (!member->is_string()) return Error("Supply thread_id as a string.");
    thread_id = member->get<std::string>();
  }
  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  stop(**session, thread_id);
  return {};
}

Result<void> resume_session(const json& params) {
  auto session = named_session(params);
  if (!session) return std::move(session).error();
  resume(**session);
  return {};
}

Result<void> relaunch_session(const json& params) {
  auto session = named_session(params);
  if (!session) return std::move(session).error();
  // Hands over the shared handle, where the other controls pass a reference to the session.
  relaunch(*session);
  return {};
}

Result<void> respond_to_tool(const json& params) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  auto thread_id = string_member(params, "thread_id");
  if (!thread_id) return Error("Supply thread_id as a string.");
  auto message_id = string_member(params, "message_id");
  if (!message_id) return Error("Supply message_id as a string.");
  const json* allow = find_member(params, "allow");
  // The pointer is tested before is_boolean because the member may be absent; the text "false" is
  // refused too.
  if (allow == nullptr || !allow->is_boolean()) return Error("Supply allow as a boolean.");
  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  tool_respond(**session, *thread_id, *message_id, allow->get<bool>());
  return {};
}

}  // namespace tidewharf
