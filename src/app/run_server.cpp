#include "app/run_server.hpp"

#include "app/bind_listener.hpp"
#include "app/close_all_sessions.hpp"
#include "app/http_server.hpp"
#include "app/listening_urls.hpp"
#include "runtime/shutdown_watch.hpp"
#include "app/tls_setup.hpp"
#include "app/server_options.hpp"
#include "platform/console.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;

namespace {

Task<void> serve_into(std::shared_ptr<HttpServer> server, OneShotSender<Result<void>> outcome) {
  outcome.send(co_await server->serve());
}

}  // namespace

Task<Result<void>> run_server(ServerOptions options) {
  auto tls = co_await prepare_tls(options);
  if (!tls) co_return std::move(tls).error();
  // The start-up line: the only thing a normal run writes to standard output.
  if (auto written = platform::write_stdout(std::string(kVersionText) + "\n"); !written) {
    co_return written;
  }

  auto acceptor = co_await bind_listener(options.host, options.port);
  if (!acceptor) co_return std::move(acceptor).error();
  boost::system::error_code address_error;
  const auto bound = acceptor->local_endpoint(address_error);
  if (address_error) co_return Error::from_code(address_error);

  // Listening starts before the URLs are shown: a Ctrl-C right after them
  // must shut down in order.
  platform::CtrlCListener ctrl_c(co_await asio::this_coro::executor);
  struct ReleaseWatch {
    ~ReleaseWatch() { release_shutdown_watch(); }
  } release_watch;
  ShutdownWatch watch = shutdown_watch();
  ServerSettings settings;
  settings.listen_host = options.host;
  auto server =
      std::make_shared<HttpServer>(std::move(*acceptor), AppState{shutdown_receiver()}, settings, *tls);
  log_listening_urls(url_scheme(*tls), bound);

  auto [served_sender, served] = make_oneshot<Result<void>>();
  spawn_task(serve_into(server, std::move(served_sender)));
  // The race only waits; the serving outcome is taken afterwards, so a
  // Ctrl-C arriving together with a listener failure cannot swallow it.
  auto first = co_await (served.ready() || ctrl_c.wait());

  Result<void> outcome;
  if (first.index() == 0) {
    auto result = served.take();
    if (!result) {
      outcome = Error("The HTTP listener failed.").caused_by("the serving task stopped unexpectedly");
    } else if (!*result) {
      outcome = Error("The HTTP listener failed.").caused_by(std::move(*result).error());
    }
    watch.send(true);
  } else {
    Result<void> interrupt = std::get<1>(std::move(first));
    log::info(log::Target::App, "Tidewharf is shutting down.");
    watch.send(true);
    server->stop();
    auto stopped = co_await served.receive();
    if (!interrupt) {
      outcome = std::move(interrupt);
    } else if (stopped && !*stopped) {
      outcome = Error("The HTTP listener failed during shutdown.").caused_by(std::move(*stopped).error());
    }
  }
  // Releasing the server releases its AppState and with it its receiver; the
  // HTTP connections it still serves (after a listener failure) go with it.
  server->stop();
  server.reset();

  co_await close_all_sessions();

  // Every connection and flow still watching ends on the watch by itself.
  co_await watch.closed();
  co_return outcome;
}

}  // namespace tidewharf
