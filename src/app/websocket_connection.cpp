#include "app/websocket_connection.hpp"

#include "app/connection_list.hpp"
#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "app/send_reply.hpp"
#include "app/subscriptions.hpp"
#include "app/tls_stream.hpp"
#include "platform/return_free_memory.hpp"
#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/run_blocking.hpp"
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

// A frame or a backlog this large leaves memory behind that the allocator
// would keep resident; it is handed back once it has been released.
constexpr std::size_t kLargeBytes = 4 * 1024 * 1024;

// The most bytes of frames the writer gathers into one write.
constexpr std::size_t kBatchBytes = 256 * 1024;
// A text this large is written on its own rather than copied into a batch.
constexpr std::size_t kGatheredTextBytes = 64 * 1024;

// How a browser's connection ends when the page goes away (a reload, a
// closed tab, a browser that quits): a close frame, the end of the stream,
// or the socket already gone under the close handshake, reset or closed by
// the peer, over TLS without its closing alert. None of it is a fault.
bool is_ordinary_close(const boost::system::error_code& error) {
  return error == websocket::error::closed || error == asio::error::eof ||
         error == asio::error::connection_reset || error == asio::error::connection_aborted ||
         error == asio::error::not_connected || error == asio::error::broken_pipe ||
         error == asio::ssl::error::stream_truncated;
}

// Ends every operation still pending on the socket, so that a peer that has
// stopped reading cannot hold a write forever.
template <class NextLayer>
void close_transport(WebSocket<NextLayer>& socket) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(socket).close();
}

// Sends the texts waiting in the queue as one write to the socket, oldest
// first, each its own frame: several hundred small frames cost one system
// call instead of one each. A batch stops at kBatchBytes, so a long backlog
// still leaves the queue (and its byte limit) a piece at a time. A large
// text ends the batch and follows it straight from its shared bytes, never
// copied.
template <class NextLayer>
Task<boost::system::error_code> send_queued_texts(WebSocket<NextLayer>& socket, QueueReceiver<SharedText>& outgoing) {
  // After a close frame nothing more may be sent; the read loop is ending.
  if (!socket.is_open()) co_return websocket::error::closed;
  auto& stream = socket.next_layer();
  // Each text is marked in flight until the write is done: out of the queue,
  // so that it no longer counts towards the connection's own bounds, but
  // held for the bound of all connections, and a writer that waits on the
  // browser is told from one that has not run yet.
  SharedText large;
  while (stream.gathered_bytes() < kBatchBytes) {
    const SharedText* next = outgoing.peek();
    if (next == nullptr) break;
    if ((*next)->size() >= kGatheredTextBytes) {
      large = std::move(*outgoing.take_in_flight());
      stream.gather_text_header(large->size());
      break;
    }
    stream.gather_text_frame(**next);
    outgoing.take_in_flight();
  }
  const std::string_view payload = large ? std::string_view(*large) : std::string_view();
  // Named, not built inside the awaited call: g++ 12 destroys such a
  // temporary twice.
  std::function<void(std::size_t)> delivered = [&outgoing](std::size_t bytes) { outgoing.note_delivered(bytes); };
  auto flushed = co_await stream.flush(payload, std::move(delivered));
  outgoing.finish_in_flight();
  co_return flushed;
}

}  // namespace

template <class NextLayer>
Task<void> run_connection_writer(std::shared_ptr<WebSocket<NextLayer>> socket,
                                 QueueReceiver<SharedText> outgoing) {
  const Clock::duration ping_interval = limit_time("ping_interval");
  asio::steady_timer ping_timer(co_await asio::this_coro::executor);
  Clock::time_point next_ping = Clock::now() + ping_interval;
  while (true) {
    boost::system::error_code error;
    if (Clock::now() >= next_ping) {
      // A late tick schedules the next one a full interval later: no burst.
      // Checked before the queue, so a browser that is always sent texts
      // still gets its pings.
      next_ping = Clock::now() + ping_interval;
      std::tie(error) = co_await socket->async_ping({}, asio::as_tuple(use_awaitable));
    } else if (!outgoing.empty()) {
      error = co_await send_queued_texts(*socket, outgoing);
    } else if (outgoing.finished()) {
      break;
    } else {
      // Only waits: texts are taken above, outside the race, so the timer
      // winning can never drop one.
      ping_timer.expires_at(next_ping);
      co_await (outgoing.ready() || ping_timer.async_wait(use_awaitable));
    }
    if (error) break;
  }
}

template <class NextLayer>
Task<void> run_connection(std::shared_ptr<WebSocket<NextLayer>> socket, ShutdownReceiver shutdown) {
  auto [connection, outgoing] = open_client_connection();
  register_connection(connection);
  announce_deletions(connection);
  auto writer = spawn_task(run_connection_writer(socket, std::move(outgoing)));
  const Clock::duration pong_timeout = limit_time("pong_timeout");
  auto deadline = std::make_shared<PongDeadline>(PongDeadline{Clock::now() + pong_timeout});
  socket->control_callback([deadline, timeout = pong_timeout](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) deadline->at = Clock::now() + timeout;
  });
  log::debug(log::Target::App, "WebSocket connected.");

  // Shared with the job that parses a long text, which may outlive a wait
  // that was given up.
  auto buffer = std::make_shared<beast::flat_buffer>();
  bool large = false;
  while (!shutdown.borrow()) {
    if (buffer->capacity() >= kLargeBytes) {
      // One large prompt must not keep its buffer for the connection's life.
      buffer = std::make_shared<beast::flat_buffer>();
      platform::return_free_memory();
      large = true;
    }
    buffer->clear();
    // The queue closes when the writer has ended, or when the browser fell
    // too far behind; a writer stuck on a browser that does not read would
    // never end by itself.
    auto event = co_await (socket->async_read(*buffer, asio::as_tuple(use_awaitable)) ||
                           shutdown.changed() || connection.closed() || wait_for_pong_deadline(deadline));
    if (event.index() == 3) {
      log::info(log::Target::App,
                "WebSocket closed after " + time_text(limit_time("pong_timeout")) + " without Pong.");
      break;
    }
    if (event.index() != 0) break;  // shutdown began, or the queue closed
    auto [error, size] = std::get<0>(event);
    if (is_ordinary_close(error)) break;
    if (error) {
      log::error(log::Target::App, "WebSocket read failed.");
      break;
    }
    if (socket->got_text()) {
      note_request(connection);
      std::string_view text(static_cast<const char*>(buffer->data().data()), buffer->size());
      if (text.size() < limit_bytes("long_text_bytes")) {
        dispatch_request(connection, text);
        continue;
      }
      // Parsed on the blocking pool, so that a prompt of megabytes holds no
      // other browser up; this connection reads on once it is handled.
      // Named, not built inside the awaited call: g++ 12 destroys such a
      // temporary twice.
      auto parse = [buffer, text] { return parse_request(text); };
      auto parsed = co_await run_blocking(std::move(parse), connection.load().owner);
      dispatch_request(connection, parsed ? std::move(*parsed) : std::nullopt, text);
    } else {
      send_reply(connection, nullptr, RpcError{-32600, "Send JSON-RPC as a text message."});
    }
  }

  // The blocking work the browser set going and that has not started never
  // starts.
  connection.load().owner.close();
  Runtime::current().blocking_slots().drop(connection.load().owner);
  socket->control_callback();
  writer.abort();
  close_transport(*socket);
  if (!writer.is_finished()) co_await writer.join();
  unregister_connection(connection);
  // At shutdown the subscriptions stay: closing the sessions takes care of
  // them.
  if (!shutdown.borrow()) unsubscribe_all(connection);
  log::debug(log::Target::App, "WebSocket disconnected.");
  // The writer's end released whatever was still queued.
  if (large || buffer->capacity() >= kLargeBytes || connection.peak_queued_bytes() >= kLargeBytes) {
    buffer.reset();
    platform::return_free_memory();
  }
}

template Task<void> run_connection<UpgradedStream<beast::tcp_stream>>(
    std::shared_ptr<WebSocket<UpgradedStream<beast::tcp_stream>>>, ShutdownReceiver);
template Task<void> run_connection<UpgradedStream<TlsStream>>(std::shared_ptr<WebSocket<UpgradedStream<TlsStream>>>,
                                                              ShutdownReceiver);

}  // namespace tidewharf
