#include "app/read_file.hpp"

#include <algorithm>

#include "app/session_table.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
namespace {

const std::string* string_member(const nlohmann::json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  auto found = params.find(name);
  return found != params.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Result<PreparedRead> parse_read_file_params(const nlohmann::json& params, const ClientConnection& connection) {
  const std::string* session_id = string_member(params, "session_id");
  if (session_id == nullptr) return Error("Supply session_id as a string.");
  const std::string* thread_id = string_member(params, "thread_id");
  if (thread_id == nullptr) return Error("Supply thread_id as a string.");
  const std::string* path = string_member(params, "path");
  if (path == nullptr || path->empty()) return Error("Supply a nonempty path.");

  auto session = find_session(*session_id);
  if (!session) return std::move(session).error();
  const auto& subscribers = (*session)->subscribers;
  if (std::find(subscribers.begin(), subscribers.end(), connection) == subscribers.end()) {
    return Error("Subscribe to the session before reading its files.");
  }
  // Whether the thread exists is left to the read: without a usable cwd it
  // is refused there.
  auto located = thread_cwd(**session, *thread_id, *path);
  return PreparedRead{std::move(located.cwd), std::move(located.path)};
}

}  // namespace tidewharf
