#include "app/create_session.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/agent_starts.hpp"
#include "app/send_reply.hpp"
#include "app/session_table.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session_life/run_session.hpp"

namespace tidewharf {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConversationAlreadyOpen =
    "The agent opened a conversation that is already open in another session.";

Result<fs::path> absolute_directory(const std::string& given) {
  fs::path path(given);
  if (path.is_absolute()) return path;
  std::error_code error;
  fs::path current = fs::current_path(error);
  if (error) return Error::from_code(error);
  return current / path;
}

Result<void> make_working_directory(const fs::path& directory) {
  std::error_code error;
  // The system would stop reading the name at a zero byte, and the agent
  // would work in a directory other than the one the session shows.
  if (directory.native().find(fs::path::value_type{}) != fs::path::string_type::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return Error("Could not create the session working directory.").caused_by(Error::from_code(error));
  }
  fs::create_directories(directory, error);
  // An existing directory is fine; a file of that name is not.
  if (!error && fs::is_directory(directory, error)) return {};
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return Error("Could not create the session working directory.").caused_by(Error::from_code(error));
}

Task<Result<std::shared_ptr<Session>>> start_session(Agent agent, const std::string& working_directory,
                                                     const ClientConnection& connection, StartupOptions options) {
  auto directory = absolute_directory(working_directory);
  if (!directory) co_return std::move(directory).error();
  auto job = [path = *directory]() noexcept -> Result<void> {
    try {
      return make_working_directory(path);
    } catch (const std::exception&) {
      return Error("Could not create the session working directory.")
          .caused_by(Error("background task failed", ErrorKind::Other));
    }
  };
  Result<void> created = co_await run_blocking(std::move(job), connection.load().owner);
  if (!created) co_return std::move(created).error();
  // A launch that the browser no longer waits for is given up, so that an
  // agent that never answers is not left running for nobody.
  options.abandoned = [connection]() { return connection.closed(); };
  co_return co_await run_session(agent, std::move(*directory), std::nullopt, std::move(options));
}

// A session that nobody can reach: its agent is ended, and its end awaited.
Task<void> close_unreachable(std::shared_ptr<Session> session) {
  SharedFuture<Done> closed = close_session(*session);
  co_await closed.wait();
}

}  // namespace

Task<void> create_session(Agent agent, std::string working_directory, RequestId request_id, ClientConnection connection) {
  auto place = reserve_session_place();
  if (!place) co_return send_reply(connection, request_id, RpcError{-32000, place.error().display()});
  StartupOptions options = started_in_turn_of(connection, StartAsked::NewSession);
  if (!*options.agent_place) {
    co_return send_reply(connection, request_id, RpcError{-32000, options.agent_place->error().display()});
  }
  auto outcome = co_await start_session(agent, working_directory, connection, std::move(options));
  if (connection.is_closed() || shutdown_watch().borrow()) {
    if (outcome) co_await close_unreachable(std::move(*outcome));
    co_return;
  }
  if (!outcome) co_return send_reply(connection, request_id, RpcError{-32000, outcome.error().display()});
  std::shared_ptr<Session> session = std::move(*outcome);
  // An agent may name a conversation that a session already holds (one that
  // reuses its ids, or two starts that raced). One id is one session: the
  // first keeps it, and this one would be found by nobody.
  if (holds_conversation_of(*session)) {
    co_await close_unreachable(std::move(session));
    co_return send_reply(connection, request_id, RpcError{-32000, std::string(kConversationAlreadyOpen)});
  }
  send_reply(connection, request_id, json{{"session_id", session_id(*session)}});
  add_subscriber(*session, connection);
  insert_session(std::move(session));
}

}  // namespace tidewharf
