#pragma once
// serve_http2: runs one HTTP/2 server connection over an Asio stream (a TCP
// socket, or a TLS stream after ALPN chose "h2") until the peer or the
// protocol ends it.

#include <array>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string_view>

#include "app/http2_session.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// `already_received` holds bytes the caller read before handing over (the
// preface that detect_http2_preface looked at); they are fed first. Ends with
// success when the session is done or the peer closed, with the failure when
// reading, writing or the protocol failed. Cancelling it drops the
// connection. The caller closes (or shuts down TLS on) the stream afterwards.
template <class Stream>
Task<Result<void>> serve_http2(Stream& stream, Http2Handler handler, std::string_view already_received = {},
                               Http2Limits limits = {}) {
  Http2Session session(std::move(handler), limits);
  std::optional<Error> failure;
  if (!already_received.empty()) {
    if (auto taken = session.receive(already_received); !taken) failure = std::move(taken).error();
  }
  std::array<char, 16 * 1024> input;
  for (;;) {
    // Write all that is due before reading: responses, window updates and
    // a GOAWAY all come out of what was just received.
    for (auto bytes = session.output(); !bytes.empty(); bytes = session.output()) {
      auto [error, written] = co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()),
                                                         asio::as_tuple(use_awaitable));
      if (error) co_return failure ? std::move(*failure) : Error::from_code(error);
    }
    if (failure) co_return std::move(*failure);
    if (!session.wants_read()) co_return Result<void>{};
    auto [error, count] = co_await stream.async_read_some(asio::buffer(input), asio::as_tuple(use_awaitable));
    // A TLS peer that closes without close_notify has still just gone away.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return Result<void>{};
    if (error) co_return Error::from_code(error);
    if (auto taken = session.receive(std::string_view(input.data(), count)); !taken) {
      failure = std::move(taken).error();
    }
  }
}

}  // namespace tidewharf
