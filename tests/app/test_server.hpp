#pragma once
// An in-process server on its own thread and Runtime, with shortened
// timings, and small blocking Beast clients for the tests to talk to it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/bind_listener.hpp"
#include "app/close_all_sessions.hpp"
#include "app/http_server.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/shared_future.hpp"
#include "runtime/spawn_task.hpp"
#include "support/eventually.hpp"

namespace tidewharf::testing_support {

namespace ip = boost::asio::ip;

class TestServer {
 public:
  // A null `tls` serves plain HTTP.
  explicit TestServer(ServerSettings settings = {}, TlsContext tls = {}) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, settings, tls, &ready]() mutable {
      Runtime runtime;
      runtime.block_on(main(std::move(settings), std::move(tls), ready));
    });
    started.get();
  }
  ~TestServer() {
    on_server([this] {
      watch_->send(true);
      server_->stop();
      stop_->set(Done{});
    });
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }

  // Sets the shutdown watch, as Ctrl-C does; the listener keeps accepting.
  void begin_shutdown() {
    on_server([this] { watch_->send(true); });
  }

  // How many HTTP connections (not WebSockets) the server is serving.
  std::size_t http_connections() {
    std::size_t count = 0;
    on_server([&] { count = server_->open_http_connections(); });
    return count;
  }

  // How many connections the server is serving, WebSockets included.
  std::size_t connections() {
    std::size_t count = 0;
    on_server([&] { count = server_->open_connections(); });
    return count;
  }

 private:
  // Runs `action` on the server's thread and waits for it.
  template <class F>
  void on_server(F action) {
    std::promise<void> done;
    asio::post(*executor_, [&] {
      action();
      done.set_value();
    });
    done.get_future().get();
  }

  Task<void> main(ServerSettings settings, TlsContext tls, std::promise<void>& ready) {
    // The program's own watch, which sessions and their start-ups read too.
    ShutdownWatch watch = shutdown_watch();
    SharedPromise<Done> stop;
    stop_ = &stop;
    auto acceptor = co_await bind_listener("127.0.0.1", 0);
    if (!acceptor) throw std::runtime_error(acceptor.error().display());
    port_ = acceptor->local_endpoint().port();
    auto server = std::make_shared<HttpServer>(std::move(*acceptor), AppState{watch.subscribe()}, settings,
                                               std::move(tls));
    watch_ = &watch;
    server_ = server.get();
    executor_.emplace(co_await asio::this_coro::executor);
    auto serving = spawn_task([](std::shared_ptr<HttpServer> s) -> Task<void> { (void)co_await s->serve(); }(server));
    ready.set_value();
    co_await stop.future().wait();
    co_await serving.join();
    server.reset();
    co_await close_all_sessions();
    co_await watch.closed();
    release_shutdown_watch();
  }

  std::thread thread_;
  std::uint16_t port_ = 0;
  WatchSender<bool>* watch_ = nullptr;
  HttpServer* server_ = nullptr;
  std::optional<asio::any_io_executor> executor_;
  SharedPromise<Done>* stop_ = nullptr;
};

// A blocking TCP connection to the test server.
inline beast::tcp_stream connect_to(asio::io_context& context, std::uint16_t port) {
  beast::tcp_stream stream(context);
  stream.connect(ip::tcp::endpoint(ip::address_v4::loopback(), port));
  return stream;
}

// Sends one request and reads the answer (guarded against a hang).
// The Host header is added unless `add_host` is false.
inline http::response<http::string_body> round_trip(std::uint16_t port, http::request<http::string_body> request,
                                                    bool add_host = true) {
  asio::io_context context;
  auto stream = connect_to(context, port);
  stream.expires_after(kPatience);
  if (add_host && request.find(http::field::host) == request.end()) {
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  }
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The answer to HEAD announces a body that does not follow.
  parser.skip(request.method() == http::verb::head);
  http::read(stream, buffer, parser);
  return parser.release();
}

inline http::request<http::string_body> request_for(http::verb method, std::string target) {
  return http::request<http::string_body>(method, target, 11);
}

// A WebSocket opening handshake with the given Origin and Host (each left
// out when empty).
inline http::request<http::string_body> upgrade_request(const std::string& origin, const std::string& host) {
  auto request = request_for(http::verb::get, "/ws");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  if (!origin.empty()) request.set(http::field::origin, origin);
  if (!host.empty()) request.set(http::field::host, host);
  return request;
}

// A browser-like WebSocket client on its own io_context. In the foreground
// (the default) it is driven by the test thread, and pings are answered (by
// Beast) only while the client is reading, that is inside read(),
// pump_pings() and, when `answers_pings_while_sending`, send(). With
// `reads_in_background` it reads on a thread of its own from its first read
// or send on, as a browser's network stack does: pings are answered whatever
// the test thread is doing (a loaded machine can keep it from reading for
// longer than the server's pong deadline), and the texts wait, in order,
// for read().
struct WsClient {
  asio::io_context context;
  websocket::stream<beast::tcp_stream> socket{context};
  beast::flat_buffer buffer;
  int pings = 0;
  // Keeps a read pending while a message goes out. Off for the tests of
  // clients that never read.
  bool answers_pings_while_sending = false;
  // Set before the first read or send; off for the tests of clients that
  // stop reading.
  bool reads_in_background = false;
  bool reading = false;
  bool read_done = false;
  boost::system::error_code read_error;

  explicit WsClient(std::uint16_t port) {
    beast::get_lowest_layer(socket).connect(ip::tcp::endpoint(ip::address_v4::loopback(), port));
    std::string host = "127.0.0.1:" + std::to_string(port);
    socket.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
      request.set(http::field::origin, "http://" + host);
    }));
    socket.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      {
        std::lock_guard lock(mutex_);
        ++pings;
      }
      changed_.notify_all();
    });
    socket.handshake(host, "/ws");
  }
  ~WsClient() {
    if (!reader_.joinable()) return;
    work_.reset();
    context.stop();
    reader_.join();
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  void send_text(const std::string& text) { send(text, true); }
  void send_binary(const std::string& bytes) { send(bytes, false); }

  // Sends each text as a message of its own, one write after the other on
  // the client's own thread, and returns once all are written: many small
  // messages without a wait between the test's thread and the client's for
  // each. Reads in the background.
  void send_texts(const std::vector<std::string>& texts) {
    reads_in_background = true;
    start_background();
    std::promise<boost::system::error_code> written;
    std::size_t next = 0;
    std::function<void(boost::system::error_code)> write_next = [&](boost::system::error_code error) {
      if (error || next == texts.size()) return written.set_value(error);
      socket.text(true);
      socket.async_write(asio::buffer(texts[next++]),
                         [&](boost::system::error_code e, std::size_t) { write_next(e); });
    };
    asio::post(context, [&] { write_next({}); });
    if (auto error = written.get_future().get()) throw boost::system::system_error(error);
  }

  // Writes `bytes` straight to the connection, for what the WebSocket layer
  // would never write (a malformed or unfinished frame). Only a client that
  // reads in the foreground, between its reads: one that reads in the
  // background may be answering a ping on its own thread, and the two
  // writes would mix on the wire.
  void send_raw(const std::string& bytes) {
    if (reader_.joinable()) throw std::logic_error("a client that reads in the background writes only whole messages");
    asio::write(beast::get_lowest_layer(socket), asio::buffer(bytes));
  }

  // Keeps reading (and so answering pings) until `count` pings have come,
  // the connection has ended or `limit` has passed.
  void pump_pings(int count, std::chrono::steady_clock::duration limit = kPatience) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    if (reads_in_background) {
      start_background();
      std::unique_lock lock(mutex_);
      changed_.wait_until(lock, give_up, [&] { return pings >= count || ended_; });
      return;
    }
    start_read();
    context.restart();
    while (pings < count && !read_done && std::chrono::steady_clock::now() < give_up) context.run_one_until(give_up);
  }

  // How many messages have arrived so far, read or not (background reading
  // only).
  std::size_t arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

  // The next message, or the error that ended the connection (again at
  // every later call); error timeout when nothing came within `limit`.
  std::pair<boost::system::error_code, std::string> read(
      std::chrono::steady_clock::duration limit = kPatience) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    if (reads_in_background) {
      start_background();
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, give_up, [&] { return !received_.empty(); })) return {beast::error::timeout, {}};
      if (received_.front().first) return received_.front();
      auto next = std::move(received_.front());
      received_.pop_front();
      return next;
    }
    start_read();
    context.restart();
    while (!read_done && std::chrono::steady_clock::now() < give_up) context.run_one_until(give_up);
    if (!read_done) return {beast::error::timeout, {}};
    read_done = false;
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.clear();
    return {read_error, text};
  }

 private:
  void start_read() {
    if (reading || read_done) return;
    reading = true;
    socket.async_read(buffer, [this](boost::system::error_code error, std::size_t) {
      read_error = error;
      reading = false;
      read_done = true;
    });
  }

  void send(const std::string& payload, bool text) {
    if (reads_in_background) {
      start_background();
      std::promise<boost::system::error_code> written;
      auto done = written.get_future();
      asio::post(context, [&] {
        socket.text(text);
        socket.async_write(asio::buffer(payload),
                           [&](boost::system::error_code error, std::size_t) { written.set_value(error); });
      });
      if (auto error = done.get()) throw boost::system::system_error(error);
      return;
    }
    if (answers_pings_while_sending) start_read();
    socket.text(text);
    bool written = false;
    boost::system::error_code error;
    socket.async_write(asio::buffer(payload), [&](boost::system::error_code e, std::size_t) {
      error = e;
      written = true;
    });
    context.restart();
    while (!written) context.run_one();
    if (error) throw boost::system::system_error(error);
  }

  void start_background() {
    if (reader_.joinable()) return;
    work_.emplace(context.get_executor());
    context.restart();
    read_in_background();
    reader_ = std::thread([this] { context.run(); });
  }

  // One read after the other until the connection ends; the error that
  // ends it is the last entry.
  void read_in_background() {
    socket.async_read(buffer, [this](boost::system::error_code error, std::size_t) {
      {
        std::lock_guard lock(mutex_);
        received_.emplace_back(error, error ? std::string() : beast::buffers_to_string(buffer.data()));
        ended_ = static_cast<bool>(error);
        arrived_ += !error;
      }
      buffer.clear();
      changed_.notify_all();
      if (!error) read_in_background();
    });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<boost::system::error_code, std::string>> received_;
  bool ended_ = false;
  std::size_t arrived_ = 0;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread reader_;
};

}  // namespace tidewharf::testing_support
