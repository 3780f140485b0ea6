/*
 * Opens a listening TCP socket for a host and port. A literal address is used directly, while a
 * name is resolved through run_blocking, since that lookup blocks. The candidates are tried in
 * order and the first that can be bound is returned; if none can, the last one's error becomes the
 * cause of the failure.
 */
#include "app/bind_listener.hpp"

#include <optional>
#include <vector>

#include "runtime/run_blocking.hpp"

namespace tidewharf {

namespace ip = asio::ip;
using boost::system::error_code;

namespace {

struct Resolved {
  error_code error;
  std::vector<ip::tcp::endpoint> endpoints;
};

Resolved resolve_blocking(const std::string& host, std::uint16_t port) {
  // The resolver needs a context to be constructed, but the lookup is synchronous, so the context
  // is never run.
  asio::io_context context;
  ip::tcp::resolver resolver(context);
  Resolved resolved;
  auto results =
      resolver.resolve(host, std::to_string(port), ip::resolver_base::numeric_service, resolved.error);
  for (const auto& entry : results) resolved.endpoints.push_back(entry.endpoint());
  return resolved;
}

Result<ip::tcp::acceptor> bind_one(const asio::any_io_executor& executor, const ip::tcp::endpoint& endpoint) {
  ip::tcp::acceptor acceptor(executor);
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  // Rebinding right after a restart must not wait for old connections to
  // leave TIME_WAIT.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(1024, error);
  // Each step is skipped once one has failed, so this is the first error. The acceptor closes its
  // socket when it is destroyed.
  if (error) return Error::from_code(error);
  return acceptor;
}

}  // namespace

Task<Result<ip::tcp::acceptor>> bind_listener(std::string host, std::uint16_t port) {
  const Error failure("Could not bind the listen address.");
  std::vector<ip::tcp::endpoint> candidates;
  error_code literal_error;
  auto literal = ip::make_address(host, literal_error);
  if (!literal_error) {
    candidates.emplace_back(literal, port);
  } else {
    // Built outside the co_await expression: g++ 12 destroys a lambda
    // temporary inside one twice.
    auto resolving = run_blocking([host, port] { return resolve_blocking(host, port); });
    auto resolved = co_await std::move(resolving);
    if (!resolved) co_return Error(failure).caused_by(std::move(resolved).error());
    if (resolved->error) co_return Error(failure).caused_by(Error::from_code(resolved->error));
    candidates = std::move(resolved->endpoints);
  }
  if (candidates.empty()) {
    co_return Error(failure).caused_by(Error("could not resolve to any address", ErrorKind::InvalidInput));
  }
  auto executor = co_await asio::this_coro::executor;
  std::optional<Error> last;
  for (const auto& candidate : candidates) {
    auto bound = bind_one(executor, candidate);
    if (bound) co_return std::move(*bound);
    last = std::move(bound).error();
  }
  // last is set here: the list was not empty, and each candidate that did not return has stored
  // its error.
  co_return Error(failure).caused_by(std::move(*last));
}

}  // namespace tidewharf
