#include "app/websocket_connection.hpp"

#include "app/connection_list.hpp"
#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "app/send_reply.hpp"
#include "app/tls_stream.hpp"
#include "runtime/log.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Moved forward by every pong; read by the read loop's deadline wait.
struct PongDeadline {
  Clock::time_point at;
};

Task<void> wait_for_pong_deadline(std::shared_ptr<PongDeadline> deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (Clock::now() < deadline->at) {
    timer.expires_at(deadline->at);
    co_await timer.async_wait(use_awaitable);
  }
}

// Ends every operation still pending on the socket, so that a peer that has
// stopped reading cannot hold a write forever.
template <class NextLayer>
void close_transport(WebSocket<NextLayer>& socket) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(socket).close();
}

}  // namespace

template <class NextLayer>
Task<void> run_connection_writer(std::shared_ptr<WebSocket<NextLayer>> socket,
                                 QueueReceiver<SharedText> outgoing, Clock::duration ping_interval) {
  asio::steady_timer ping_timer(co_await asio::this_coro::executor);
  Clock::time_point next_ping = Clock::now() + ping_interval;
  while (true) {
    ping_timer.expires_at(next_ping);
    auto event = co_await (outgoing.receive() || ping_timer.async_wait(use_awaitable));
    boost::system::error_code error;
    if (event.index() == 0) {
      auto text = std::get<0>(std::move(event));
      if (!text) break;
      socket->text(true);
      std::tie(error, std::ignore) =
          co_await socket->async_write(asio::buffer(**text), asio::as_tuple(use_awaitable));
    } else {
      // A late tick schedules the next one a full interval later: no burst.
      next_ping = Clock::now() + ping_interval;
      std::tie(error) = co_await socket->async_ping({}, asio::as_tuple(use_awaitable));
    }
    if (error) break;
  }
}

template <class NextLayer>
Task<void> run_connection(std::shared_ptr<WebSocket<NextLayer>> socket, ShutdownReceiver shutdown,
                          ConnectionTimings timings) {
  auto [connection, outgoing] = open_client_connection();
  register_connection(connection);
  announce_deletions(connection);
  auto writer = spawn_task(run_connection_writer(socket, std::move(outgoing), timings.ping_interval));
  auto deadline = std::make_shared<PongDeadline>(PongDeadline{Clock::now() + timings.pong_timeout});
  socket->control_callback([deadline, timeout = timings.pong_timeout](websocket::frame_type kind,
                                                                      beast::string_view) {
    if (kind == websocket::frame_type::pong) deadline->at = Clock::now() + timeout;
  });
  log::debug(log::Target::App, "WebSocket connected.");

  beast::flat_buffer buffer;
  while (!shutdown.borrow()) {
    buffer.clear();
    auto event = co_await (socket->async_read(buffer, asio::as_tuple(use_awaitable)) ||
                           shutdown.changed() || writer.join() || wait_for_pong_deadline(deadline));
    if (event.index() == 3) {
      log::info(log::Target::App, "WebSocket closed after 60 seconds without Pong.");
      break;
    }
    if (event.index() != 0) break;  // shutdown began, or the writer ended
    auto [error, size] = std::get<0>(event);
    if (error == websocket::error::closed || error == asio::error::eof) break;
    if (error) {
      log::error(log::Target::App, "WebSocket read failed.");
      break;
    }
    if (socket->got_text()) {
      std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      dispatch_request(connection, text);
    } else {
      send_reply(connection, nullptr, RpcError{-32600, "Send JSON-RPC as a text message."});
    }
  }

  socket->control_callback();
  writer.abort();
  close_transport(*socket);
  if (!writer.is_finished()) co_await writer.join();
  unregister_connection(connection);
  // Unless the server is shutting down (its session close takes care of
  // them), the connection's subscriptions are dropped here once sessions
  // exist (unsubscribe_all).
  log::debug(log::Target::App, "WebSocket disconnected.");
}

template Task<void> run_connection<beast::tcp_stream>(std::shared_ptr<WebSocket<beast::tcp_stream>>,
                                                      ShutdownReceiver, ConnectionTimings);
template Task<void> run_connection<TlsStream>(std::shared_ptr<WebSocket<TlsStream>>, ShutdownReceiver,
                                              ConnectionTimings);

}  // namespace tidewharf
