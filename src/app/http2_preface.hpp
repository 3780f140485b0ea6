#pragma once
// Recognises a client that opens a plain connection with the HTTP/2
// connection preface (prior knowledge) instead of an HTTP/1.1 request.

#include <algorithm>
#include <boost/asio/buffers_iterator.hpp>
#include <string>
#include <string_view>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class PrefaceMatch { Http2, NotHttp2, NeedMore };

// Decides as soon as the first differing byte arrives, so an HTTP/1.1
// request never waits for more bytes than it sent.
constexpr PrefaceMatch match_http2_preface(std::string_view received) noexcept {
  const std::size_t compared = std::min(received.size(), kHttp2Preface.size());
  if (received.substr(0, compared) != kHttp2Preface.substr(0, compared)) return PrefaceMatch::NotHttp2;
  return compared == kHttp2Preface.size() ? PrefaceMatch::Http2 : PrefaceMatch::NeedMore;
}

// Reads from `stream` into `buffer` (a DynamicBuffer such as
// beast::flat_buffer) until the first bytes decide, and tells whether they
// are the HTTP/2 preface. Everything read stays in `buffer` for the protocol
// that serves the connection. A read failure (the peer closed first, or
// cancellation) is returned as is.
template <class Stream, class DynamicBuffer>
Task<Result<bool>> detect_http2_preface(Stream& stream, DynamicBuffer& buffer) {
  for (;;) {
    std::string head(kHttp2Preface.size(), '\0');
    const auto data = buffer.data();
    const auto copied = asio::buffer_copy(asio::buffer(head), data);
    head.resize(copied);
    switch (match_http2_preface(head)) {
      case PrefaceMatch::Http2: co_return true;
      case PrefaceMatch::NotHttp2: co_return false;
      case PrefaceMatch::NeedMore: break;
    }
    auto [error, count] = co_await stream.async_read_some(buffer.prepare(kHttp2Preface.size() - head.size()),
                                                          asio::as_tuple(use_awaitable));
    if (error) co_return Error::from_code(error);
    buffer.commit(count);
  }
}

}  // namespace tidewharf
