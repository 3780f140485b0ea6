#include "app/http_server.hpp"

#include "app/connection_list.hpp"
#include "app/http2_preface.hpp"
#include "app/http2_routes.hpp"
#include "app/serve_http2.hpp"
#include "app/static_files.hpp"
#include "app/tls_stream.hpp"
#include "app/websocket_connection.hpp"
#include "app/websocket_upgrade.hpp"
#include "platform/descriptor_limit.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using boost::system::error_code;

void HttpConnectionSet::Membership::leave() {
  if (!set_) return;
  set_->members_.erase(id_);
  set_->idle_.erase(id_);
  set_.reset();
}

void HttpConnectionSet::Membership::set_idle(bool idle) {
  if (!set_ || !set_->members_.contains(id_)) return;
  if (idle) {
    set_->idle_.insert(id_);
  } else {
    set_->idle_.erase(id_);
  }
}

HttpConnectionSet::Membership HttpConnectionSet::join(const std::shared_ptr<HttpConnectionSet>& set,
                                                      std::function<void()> drop) {
  if (set->closed_) return {};
  std::uint64_t id = set->next_id_++;
  set->members_.emplace(id, Member{std::move(drop)});
  return Membership(set, id);
}

void HttpConnectionSet::close() {
  closed_ = true;
  idle_.clear();
  auto members = std::exchange(members_, {});
  for (auto& [id, member] : members) member.drop();
}

bool HttpConnectionSet::drop_oldest_idle() {
  if (idle_.empty()) return false;
  const std::uint64_t id = *idle_.begin();
  idle_.erase(idle_.begin());
  auto found = members_.find(id);
  auto drop = std::move(found->second.drop);
  members_.erase(found);
  drop();
  return true;
}

namespace {

std::size_t connection_limit() {
  if (const std::size_t limit = limit_items("connections"); limit != 0) return limit;
  return std::max<std::size_t>(platform::descriptor_limit() / 4 * 3, 16);
}

}  // namespace

HttpServer::HttpServer(asio::ip::tcp::acceptor acceptor, AppState state, ServerSettings settings, TlsContext tls)
    : acceptor_(std::move(acceptor)),
      state_(std::move(state)),
      settings_(std::make_shared<const ServerSettings>(std::move(settings))),
      connections_(std::make_shared<HttpConnectionSet>()),
      connection_limit_(connection_limit()),
      tls_(std::move(tls)) {}

asio::ip::tcp::endpoint HttpServer::local_endpoint() const { return acceptor_.local_endpoint(); }

void HttpServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  connections_->close();
  stopping_.notify_all();
}

namespace {

// Failures of one incoming connection, or a momentary lack of resources: the
// listener itself is fine.
bool connection_error(const error_code& error) {
  return error == asio::error::connection_aborted || error == asio::error::connection_reset ||
         error == asio::error::connection_refused || error == asio::error::timed_out ||
         error == asio::error::host_unreachable || error == asio::error::network_unreachable ||
         error == asio::error::network_down;
}
bool resource_error(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system;
}

// Lets `stream` be dropped by a stop of the server.
template <class Stream>
HttpConnectionSet::Membership join_connections(const std::shared_ptr<HttpConnectionSet>& connections,
                                               Stream& stream) {
  return HttpConnectionSet::join(connections, [&stream] {
    error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream).close();
  });
}

// The orderly end of a connection the server is done with.
Task<void> end_transport(beast::tcp_stream& stream) {
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}
Task<void> end_transport(TlsStream& stream) {
  // close_notify tells the client that nothing was cut off; a client that
  // does not answer it costs at most the HTTP time limit.
  stream.next_layer().expires_after(limit_time("http_request_timeout"));
  co_await stream.async_shutdown(asio::as_tuple(use_awaitable));
  stream.next_layer().close();
}

Task<void> serve_http2_connection(auto& stream, std::string_view already_received,
                                  HttpConnectionSet::Membership& membership) {
  // An HTTP/2 connection carries many requests at once and stays open
  // between them, but only as long as HTTP/1.1 would wait for a request or
  // for its answer to be taken: serve_http2 keeps that time itself.
  beast::get_lowest_layer(stream).expires_never();
  Http2Handler routes = &answer_http2_request;
  Http2Watch watch{[&membership](bool idle) { membership.set_idle(idle); }};
  auto served = co_await serve_http2(stream, std::move(routes), already_received, std::move(watch));
  membership.set_idle(false);
  if (!served && served.error().has_kind(ErrorKind::TimedOut)) {
    // A peer that let the time pass is not waited for once more.
    beast::get_lowest_layer(stream).close();
    co_return;
  }
  co_await end_transport(stream);
}

// HTTP/1.1 requests one after another on `stream` (whose first bytes may
// already be in `buffer`), until the peer leaves, a request is malformed or
// times out, or it upgrades to a WebSocket, which then owns the stream.
template <class Stream>
Task<void> serve_http1_connection(Stream& stream, beast::flat_buffer& buffer, HttpConnectionSet::Membership& membership,
                                  ConnectionCount::Slot& slot, AppState state,
                                  std::shared_ptr<const ServerSettings> settings) {
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(limit_bytes("http_body_bytes"));
    beast::get_lowest_layer(stream).expires_after(limit_time("http_request_timeout"));
    membership.set_idle(true);
    auto [read_error, read_size] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(use_awaitable));
    membership.set_idle(false);
    if (read_error) {
      // A malformed request is answered before the connection is dropped;
      // a peer that left or stalled is simply dropped.
      std::optional<http::status> status;
      if (read_error == http::error::header_limit) {
        status = http::status::request_header_fields_too_large;
      } else if (read_error == http::error::body_limit) {
        status = http::status::payload_too_large;
      } else if (read_error.category() == make_error_code(http::error::header_limit).category() &&
                 read_error != http::error::end_of_stream && read_error != http::error::partial_message) {
        status = http::status::bad_request;
      }
      if (status) {
        beast::get_lowest_layer(stream).expires_after(limit_time("http_request_timeout"));
        http::response<http::string_body> response(*status, 11);
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::as_tuple(use_awaitable));
      }
      break;
    }
    HttpRequest request = parser.release();

    std::optional<http::message_generator> answer;
    if (request_path(request.target()) == "/ws") {
      answer = refuse_websocket(request, state, settings->listen_host);
      if (!answer) {
        // The upgraded connection is no longer an HTTP connection: a stop of
        // the server leaves it to end on the shutdown watch.
        membership.leave();
        beast::get_lowest_layer(stream).expires_never();
        // Bytes read past the request are the client's first frames.
        std::string early_bytes = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        auto socket =
            std::make_shared<WebSocket<UpgradedStream<Stream>>>(std::move(stream), std::move(early_bytes),
                                                                limit_items("websocket_message_frames"));
        socket->read_message_max(limit_bytes("websocket_message_bytes"));
        // Every text goes out as one frame: cut into pieces of a few
        // kilobytes, a whole document would cost a write per piece.
        socket->auto_fragment(false);
        auto [accept_error] = co_await socket->async_accept(request, asio::as_tuple(use_awaitable));
        if (accept_error) co_return;
        // The slot goes with the WebSocket: it counts until the socket closes.
        spawn_task(
            [](auto socket, ShutdownReceiver shutdown, [[maybe_unused]] ConnectionCount::Slot slot) -> Task<void> {
              co_await run_connection(std::move(socket), std::move(shutdown));
            }(std::move(socket), std::move(state.shutdown), std::move(slot)));
        co_return;
      }
    } else {
      answer.emplace(serve_static_file(request));
    }
    const bool keep_alive = answer->keep_alive();
    beast::get_lowest_layer(stream).expires_after(limit_time("http_request_timeout"));
    auto [write_error, written] =
        co_await beast::async_write(stream, std::move(*answer), asio::as_tuple(use_awaitable));
    if (write_error || !keep_alive) break;
  }
  co_await end_transport(stream);
}

Task<void> serve_plain_connection(beast::tcp_stream stream, AppState state,
                                  std::shared_ptr<const ServerSettings> settings,
                                  std::shared_ptr<HttpConnectionSet> connections, ConnectionCount::Slot slot) {
  auto membership = join_connections(connections, stream);
  if (!membership) co_return;
  beast::flat_buffer buffer;
  stream.expires_after(limit_time("http_request_timeout"));
  membership.set_idle(true);
  auto http2 = co_await detect_http2_preface(stream, buffer);
  membership.set_idle(false);
  if (!http2) co_return;  // the peer left or stalled before saying anything
  if (*http2) {
    co_await serve_http2_connection(stream, beast::buffers_to_string(buffer.data()), membership);
  } else {
    co_await serve_http1_connection(stream, buffer, membership, slot, std::move(state), std::move(settings));
  }
}

Task<void> serve_tls_connection(beast::tcp_stream tcp, AppState state, std::shared_ptr<const ServerSettings> settings,
                                std::shared_ptr<HttpConnectionSet> connections, TlsContext tls,
                                ConnectionCount::Slot slot) {
  TlsStream stream(std::move(tcp), *tls);
  auto membership = join_connections(connections, stream);
  if (!membership) co_return;
  // A client that never completes its handshake (or sends no TLS at all)
  // costs only this connection, and only this long.
  stream.next_layer().expires_after(limit_time("tls_handshake_timeout"));
  membership.set_idle(true);
  auto [handshake_error] =
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
  membership.set_idle(false);
  if (handshake_error) co_return;
  if (negotiated_http2(stream.native_handle())) {
    co_await serve_http2_connection(stream, {}, membership);
  } else {
    beast::flat_buffer buffer;
    co_await serve_http1_connection(stream, buffer, membership, slot, std::move(state), std::move(settings));
  }
}

}  // namespace

Task<Result<void>> HttpServer::serve() {
  while (!stopped_) {
    auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
    if (stopped_) break;
    if (connection_error(error)) continue;
    if (resource_error(error)) {
      // Out of descriptors: give the open connections a moment to end
      // rather than spinning on the same failure.
      co_await (sleep_for(1s) || stopping_.wait());
      continue;
    }
    if (error) co_return Error::from_code(error);
    error_code ignored;
    // A WebSocket that has never asked for anything goes first; an HTTP
    // connection waiting for its next request is a browser's own, which it
    // would have to open again.
    if (count_->live() >= connection_limit_ && !close_unasked_websocket() && !connections_->drop_oldest_idle() &&
        !close_quiet_websocket()) {
      // Full, and every connection is busy: refusing at once tells the client
      // more than leaving it waiting, and keeps descriptors for the agents.
      if (!refusing_) {
        log::warn(log::Target::App, "Too many connections; refusing new ones.",
                  {{"limit", std::to_string(connection_limit_)}});
        refusing_ = true;
      }
      socket.close(ignored);
      continue;
    }
    refusing_ = false;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    beast::tcp_stream stream(std::move(socket));
    ConnectionCount::Slot slot(count_);
    if (tls_) {
      spawn_task(serve_tls_connection(std::move(stream), state_, settings_, connections_, tls_, std::move(slot)));
    } else {
      spawn_task(serve_plain_connection(std::move(stream), state_, settings_, connections_, std::move(slot)));
    }
  }
  co_return Result<void>{};
}

}  // namespace tidewharf
