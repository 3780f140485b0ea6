#pragma once
// serve_http2: runs one HTTP/2 server connection over an Asio stream (a TCP
// socket, or a TLS stream after ALPN chose "h2") until the peer or the
// protocol ends it.

#include <array>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>

#include "app/http2_session.hpp"
#include "runtime/asio.hpp"
#include "runtime/limits.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// What serve_http2 watches besides the protocol.
struct Http2Watch {
  // Told whenever the connection becomes idle (true) or busy (false).
  std::function<void(bool)> idle_changed;
};

// `already_received` holds bytes the caller read before handing over (the
// preface that detect_http2_preface looked at); they are fed first. Ends with
// success when the session is done or the peer closed, with the failure when
// reading, writing or the protocol failed, and with a TimedOut failure when
// the progress limit passed (the stream is then in no state for an orderly
// end). Cancelling it drops the connection. The caller closes (or shuts down
// TLS on) the stream afterwards.
template <class Stream>
Task<Result<void>> serve_http2(Stream& stream, Http2Handler handler, std::string_view already_received = {},
                               Http2Watch watch = {}) {
  using namespace asio::experimental::awaitable_operators;
  // The connection is dropped when it goes this long without progress: while
  // no request is open (idle), measured from when it became idle; while
  // requests are open, from the last one completed (or from when the first
  // opened). Frames that complete nothing, such as pings, or a window that
  // stays shut, do not count as progress.
  const std::chrono::steady_clock::duration progress_limit = limit_time("http_request_timeout");
  Http2Session session(std::move(handler));
  std::optional<Error> failure;
  if (!already_received.empty()) {
    if (auto taken = session.receive(already_received); !taken) failure = std::move(taken).error();
  }

  asio::steady_timer deadline(co_await asio::this_coro::executor);
  bool idle = false;
  std::uint64_t completed = 0;
  bool first = true;
  // Moves the deadline when a request completed or the connection turned
  // idle or busy; nothing else counts as progress.
  auto note_progress = [&] {
    const bool now_idle = session.open_streams() == 0;
    if (!first && now_idle == idle && session.completed_streams() == completed) return;
    if ((first || now_idle != idle) && watch.idle_changed) watch.idle_changed(now_idle);
    first = false;
    idle = now_idle;
    completed = session.completed_streams();
    deadline.expires_after(progress_limit);
  };
  auto timed_out = [] { return Error("The HTTP/2 connection made no progress.", ErrorKind::TimedOut); };
  auto within_limit = [&](auto operation) -> Task<std::optional<std::tuple<boost::system::error_code, std::size_t>>> {
    auto first_done = co_await (std::move(operation) || deadline.async_wait(asio::as_tuple(use_awaitable)));
    if (first_done.index() == 1) co_return std::nullopt;
    co_return std::get<0>(std::move(first_done));
  };

  std::array<char, 16 * 1024> input;
  for (;;) {
    note_progress();
    // Write all that is due before reading: responses, window updates and
    // a GOAWAY all come out of what was just received.
    for (auto bytes = session.output(); !bytes.empty(); bytes = session.output()) {
      auto written = co_await within_limit(asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                                             asio::as_tuple(use_awaitable)));
      if (!written) co_return timed_out();
      auto [error, count] = *written;
      if (error) co_return failure ? std::move(*failure) : Error::from_code(error);
      note_progress();
    }
    if (failure) co_return std::move(*failure);
    if (!session.wants_read()) co_return Result<void>{};
    auto read = co_await within_limit(stream.async_read_some(asio::buffer(input), asio::as_tuple(use_awaitable)));
    if (!read) co_return timed_out();
    auto [error, count] = *read;
    // A TLS peer that closes without close_notify has still just gone away.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return Result<void>{};
    if (error) co_return Error::from_code(error);
    if (auto taken = session.receive(std::string_view(input.data(), count)); !taken) {
      failure = std::move(taken).error();
    }
  }
}

}  // namespace tidewharf
