/*
 * Builds a session with its first document and reads small facts back from it. The conversation id
 * is also the main thread's key in `threads`, which is how the later reads reach its cwd by JSON
 * pointer. Those reads test presence and type first, so a title or cwd that is missing or null
 * leaves its field empty instead of throwing.
 */
#include "session/session_document.hpp"

#include "agent/agent_traits.hpp"
#include "agent/session_id.hpp"
#include "json_patch/json_pointer.hpp"
#include "session/approval_mode.hpp"
#include "session/thread.hpp"

namespace tidewharf {

nlohmann::json initial_session_document(Agent agent, const std::string& conversation_id) {
  nlohmann::json threads = nlohmann::json::object();
  threads[conversation_id] = build_thread(std::nullopt, std::nullopt);
  return nlohmann::json{
      {"agent", agent},
      {"main_thread_id", conversation_id},
      {"threads", std::move(threads)},
      {"queue", nlohmann::json::array()},
      {"title", nullptr},
      {"unread", false},
      {"approval_mode", ApprovalMode::Manual},
      {"available_models", nlohmann::json::array()},
      {"available_efforts", nlohmann::json::array()},
      {"fast_available", false},
      {"available_commands", nlohmann::json::array()},
      {"can_continue", false},
      {"can_relaunch", false},
      {"can_set_title", false},
      {"is_loading", true},
      {"is_loading_threads", true},
      {"is_terminating", false},
      {"never_saved", false},
  };
}

Result<Session> create_session_document(Agent agent, std::string conversation_id) {
  if (conversation_id.empty()) return Error("The conversation ID must be nonempty.");
  Session session;
  // Has to match the `agent` set below: session_dialect goes by the alternative held here, while
  // the traits are looked up by `agent`.
  session.protocol = protocol_for(agent);
  // Comes before conversation_id is moved away; in the other order the main thread would be keyed
  // by a moved-from string.
  session.document = initial_session_document(agent, conversation_id);
  session.conversation_id = std::move(conversation_id);
  session.agent = agent;
  // Its self_handle is still empty: a weak_ptr can be set only once a shared_ptr owns the session,
  // and the tasks started for the session depend on it.
  return session;
}

std::string session_id(const Session& session) {
  return format_session_id(session.agent, session.conversation_id);
}

SessionSummary session_summary(const Session& session) {
  SessionSummary summary;
  summary.session_id = session.conversation_id;
  const auto* title = resolve_pointer(session.document, "/title");
  if (title != nullptr && title->is_string()) summary.title = title->get<std::string>();
  const auto* cwd = resolve_pointer(session.document, thread_pointer(session.conversation_id) + "/cwd");
  if (cwd != nullptr && cwd->is_string()) summary.cwd = cwd->get<std::string>();
  summary.can_delete = agent_traits(session.agent).deletes_unasked();
  return summary;
}

ThreadCwd thread_cwd(const Session& session, std::string_view thread_id, std::string path) {
  ThreadCwd result{std::move(path), std::nullopt};
  const auto* cwd = resolve_pointer(session.document, thread_pointer(thread_id) + "/cwd");
  // An empty cwd counts as none, so a caller that finds `cwd` present can rely on it having text.
  if (cwd != nullptr && cwd->is_string() && !cwd->get_ref<const std::string&>().empty()) {
    result.cwd = cwd->get<std::string>();
  }
  return result;
}

}  // namespace tidewharf
