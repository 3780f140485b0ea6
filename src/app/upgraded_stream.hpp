#pragma once
// UpgradedStream: the stream under an accepted WebSocket. It is the HTTP
// connection's own stream, plus the bytes that arrived in the same reads as
// the upgrade request: a client may send its first frames without waiting
// for the 101, and those bytes are the start of the WebSocket stream, so
// they are read before anything else.

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <string>
#include <utility>

#include "runtime/asio.hpp"

namespace tidewharf {

template <class Stream>
class UpgradedStream {
 public:
  using next_layer_type = Stream;
  using executor_type = typename Stream::executor_type;

  UpgradedStream(Stream next, std::string early_bytes) : next_(std::move(next)), early_(std::move(early_bytes)) {}

  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          if (taken_ == early_.size()) {
            next_.async_read_some(into, std::move(handler));
            return;
          }
          const std::size_t count = asio::buffer_copy(into, asio::buffer(early_) + taken_);
          taken_ += count;
          if (taken_ == early_.size()) {
            std::string().swap(early_);
            taken_ = 0;
          }
          // Never complete inside the initiating call.
          asio::post(next_.get_executor(), asio::append(std::move(handler), boost::system::error_code(), count));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  // The WebSocket ends the connection through the stream underneath.
  friend void teardown(beast::role_type role, UpgradedStream& stream, boost::system::error_code& error) {
    using beast::websocket::teardown;
    teardown(role, stream.next_, error);
  }
  template <class Handler>
  friend void async_teardown(beast::role_type role, UpgradedStream& stream, Handler&& handler) {
    using beast::websocket::async_teardown;
    async_teardown(role, stream.next_, std::forward<Handler>(handler));
  }

 private:
  Stream next_;
  std::string early_;
  std::size_t taken_ = 0;
};

}  // namespace tidewharf
