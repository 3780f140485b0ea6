#pragma once
// Session: one agent conversation that the server drives: the agent's life
// state, its process, the requests in flight, the bookkeeping that the
// translation of agent messages keeps, and the published JSON document.
//
// A Session lives in a std::shared_ptr on the runtime's one thread; callers
// use it for one operation at a time and never across a co_await. Tasks that
// the session starts hold `self_handle` and check it after every wait.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_traits.hpp"
#include "json_process/json_process.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/shared_future.hpp"
#include "runtime/spawn_task.hpp"
#include "runtime/work_owner.hpp"
#include "session/client_connection.hpp"
#include "session/embedded_images.hpp"
#include "session/pending_operation.hpp"
#include "session/permission_requests.hpp"
#include "session/queue_weight.hpp"
#include "session/session_outbox.hpp"

namespace tidewharf {

namespace agent_state {
struct Starting {
  // Tells the start-up whether the agent started.
  std::optional<OneShotSender<Result<void>>> start_waiter;
  // A turn the agent runs while its conversation opens (Codex reports one
  // when it resumes a conversation that was working).
  std::optional<std::string> turn_id = std::nullopt;
};
struct Idle {};
struct Running {
  std::optional<std::string> turn_id;
};
struct Stopping {
  std::optional<std::string> turn_id;  // the turn being stopped
};
struct Closing {};
struct Exited {};
}  // namespace agent_state

// Closing and Exited are the ended states.
using AgentState = std::variant<agent_state::Starting, agent_state::Idle, agent_state::Running,
                                agent_state::Stopping, agent_state::Closing, agent_state::Exited>;

bool is_ended(const AgentState& state) noexcept;

// The state of the agent's dialect: its open permission requests and the
// bookkeeping that only its translation keeps. Chosen when the session is
// created and kept across agent exits and relaunches: what must not outlive
// the process is emptied when it ends.
namespace protocol {
struct ClaudeCode {
  PermissionSendersById permission_requests;
  // The assistant text message that the text block being streamed writes into.
  std::optional<std::string> streaming_message_id;
  // The last text message streamed in the current answer. Its whole record
  // arrives after the block has ended and takes its place.
  std::optional<std::string> streamed_message_id;
  // The compact tool message of the compaction under way, from the status
  // that starts it until its summary. Claude Code ends that status before it
  // writes the compaction's boundary, and the summary it streams names
  // neither record, so they find their message through this; `bounded` once
  // the boundary has taken the message over and the summary comes next.
  struct Compaction {
    std::string message_id;
    bool bounded = false;
  };
  std::optional<Compaction> compaction;
};
struct Copilot {
  PermissionSendersByMessage permission_requests;
};
struct Codex {
  CodexPermissions permission_requests;
  // Threads with a running turn; emptied when the agent process ends.
  std::map<std::string, std::optional<std::string>> thread_turns;
  // A thread's text for its error when its turn completes; emptied when the process ends.
  std::map<std::string, std::string> thread_texts;
  // Stops of a main-thread turn that Codex had not named, counted so that
  // the watch on each knows whether its stop is still the latest.
  std::uint64_t unnamed_turn_stops = 0;
};
struct Acp {
  PermissionSendersById permission_requests;
  // The text message that the chunks without a message id write into.
  std::optional<std::string> streaming_message_id;
};
}  // namespace protocol

// One alternative per dialect, in AgentDialect's order, so that the
// alternative a session holds is its dialect (session_dialect).
using AgentProtocol = std::variant<protocol::ClaudeCode, protocol::Codex, protocol::Copilot, protocol::Acp>;

template <AgentDialect dialect, class State>
inline constexpr bool kDialectHolds =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(dialect), AgentProtocol>, State>;
static_assert(std::variant_size_v<AgentProtocol> == kDialectCount &&
                  kDialectHolds<AgentDialect::ClaudeCode, protocol::ClaudeCode> &&
                  kDialectHolds<AgentDialect::Codex, protocol::Codex> &&
                  kDialectHolds<AgentDialect::Copilot, protocol::Copilot> &&
                  kDialectHolds<AgentDialect::Acp, protocol::Acp>,
              "AgentProtocol holds one state per dialect, in AgentDialect's order");

// The state of the agent kind's dialect, with no open requests.
AgentProtocol protocol_for(Agent agent);

struct Session {
  std::string conversation_id;  // also the main thread's id
  AgentState agent_state = agent_state::Starting{};
  std::shared_ptr<JsonProcess> process;
  std::optional<TaskHandle> agent_task;
  // Held while the start-up launches the agent: sending on it (or dropping
  // it) abandons the launch, which ends the agent's process.
  std::optional<OneShotSender<Done>> launch_stop;
  std::optional<SharedFuture<Done>> close_future;
  std::weak_ptr<Session> self_handle;
  std::vector<ClientConnection> subscribers;
  // Shared with the jobs that write the texts of large patches, which may
  // end after the session.
  std::shared_ptr<SessionOutbox> outbox = std::make_shared<SessionOutbox>();
  // Whose the session's blocking work is (its patch texts, its pictures):
  // it takes its turn on the pool beside other sessions' and browsers'.
  WorkOwner work_owner;
  AgentProtocol protocol;
  PendingOperations pending_operations;
  // (thread id, message id) -> the turn that made the message; kept across agent exits.
  std::map<MessageKey, std::string> message_turns;
  // Turns interrupted after a denied approval; emptied when the process ends.
  std::map<std::string, std::optional<std::string>> denied_turns;
  // Child threads the agent reported closed: never shown again.
  std::set<std::string, std::less<>> closed_threads;
  // Kept across agent exits, like the document whose texts it rewrote.
  EmbeddedImages embedded_images;
  // Bytes of file texts being read or rebuilt for agent messages not yet
  // translated (FileTextReservation): they count against every turn's room.
  std::size_t file_texts_in_flight = 0;
  nlohmann::json document;
  // What the document's queue weighs, kept in the total of all sessions'.
  QueueWeight queue_weight;
  Agent agent = Agent::ClaudeCode;
  bool last_turn_incomplete = false;
  // The page that opened the session made it and has drawn no message of it
  // since: a start that then finds nothing saved knows that the agent never
  // saved it (end_never_saved) rather than that its files are elsewhere.
  bool opened_unprompted = false;
};

// The dialect the session's agent speaks.
inline AgentDialect session_dialect(const Session& session) noexcept {
  return static_cast<AgentDialect>(session.protocol.index());
}

// The state of the session's dialect, for the code of that dialect: the
// session speaks it.
inline protocol::ClaudeCode& claude_protocol(Session& session) { return std::get<protocol::ClaudeCode>(session.protocol); }
inline protocol::Codex& codex_protocol(Session& session) { return std::get<protocol::Codex>(session.protocol); }
inline protocol::Acp& acp_protocol(Session& session) { return std::get<protocol::Acp>(session.protocol); }

// The running turn of a thread, as the agent reported it (Codex): null when
// no turn of the thread is known, an empty id when it runs one not yet named.
const std::optional<std::string>* thread_turn(const Session& session, const std::string& thread_id) noexcept;

// Forgets the text message being streamed, in the dialects that stream one:
// what the agent writes next starts a message of its own.
void end_streamed_text(Session& session) noexcept;

// Forgets the threads' running turns, the texts kept for their errors and a
// compaction under way: the agent process has ended.
void forget_thread_turns(Session& session) noexcept;

}  // namespace tidewharf
