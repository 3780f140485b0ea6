/*
 * Turns the params of a read request into a PreparedRead: the three string members are checked
 * first, then the session is looked up, then the subscription, and last the thread's directory and
 * path are worked out. The first step that fails decides the error text.
 */
#include "app/read_file.hpp"

#include <algorithm>

#include "app/session_table.hpp"
#include "runtime/json_readers.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
Result<PreparedRead> parse_read_file_params(const nlohmann::json& params, const ClientConnection& connection) {
  auto session_id = string_member(params, "session_id");
  if (!session_id) return Error("Supply session_id as a string.");
  auto thread_id = string_member(params, "thread_id");
  if (!thread_id) return Error("Supply thread_id as a string.");
  auto path = string_member(params, "path");
  if (!path || path->empty()) return Error("Supply a nonempty path.");

  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  const auto& subscribers = (*session)->subscribers;
  // Checked before thread_cwd is asked, so a connection that has not subscribed gets the same
  // refusal whatever thread it names.
  if (std::find(subscribers.begin(), subscribers.end(), connection) == subscribers.end()) {
    return Error("Subscribe to the session before reading its files.");
  }
  // Whether the thread exists is left to the read: without a usable cwd it
  // is refused there.
  auto located = thread_cwd(**session, *thread_id, *path);
  return PreparedRead{std::move(located.cwd), std::move(located.path)};
}

}  // namespace tidewharf
