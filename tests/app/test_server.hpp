#pragma once
// An in-process server on its own thread and Runtime, with shortened
// timings, and small blocking HTTP requests for the tests to send it (the
// WebSocket client is support/ws_client.hpp).

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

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
#include "support/ws_client.hpp"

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

  // Runs `look` on the server's thread, where its sessions live (between
  // two of the server's own steps), and waits for it.
  template <class F>
  void on_server_thread(F look) {
    on_server(std::move(look));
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

}  // namespace tidewharf::testing_support
