#pragma once
// Building a session with its initial document, and the small reads of a
// session that other subsystems make.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/session_summary.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The document of a new session: the main thread under `conversation_id`, an
// empty queue, no title, manual approval, loading.
nlohmann::json initial_session_document(Agent agent, const std::string& conversation_id);

// A session record in its starting state. Fails with "The conversation ID
// must be nonempty." for an empty id.
Result<Session> create_session_document(Agent agent, std::string conversation_id);

// The browser-visible id: the agent's name, "/", the conversation id.
std::string session_id(const Session& session);

// The conversation id, the title when it is a string, the main thread's cwd
// when it is a string (else empty), and whether the agent can delete saved
// conversations. The caller puts in the session id and the open mark.
SessionSummary session_summary(const Session& session);

struct ThreadCwd {
  std::string path;
  std::optional<std::string> cwd;  // present only for a non-empty string
};

// `path` with the thread's working directory, when it has one.
ThreadCwd thread_cwd(const Session& session, std::string_view thread_id, std::string path);

}  // namespace tidewharf
