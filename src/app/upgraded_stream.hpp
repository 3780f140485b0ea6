#pragma once
// UpgradedStream: the stream under an accepted WebSocket. It is the HTTP
// connection's own stream, plus the bytes that arrived in the same reads as
// the upgrade request: a client may send its first frames without waiting
// for the 101, and those bytes are the start of the WebSocket stream, so
// they are read before anything else.
//
// It also gathers writes: between start_gathering() and the end of
// async_flush(), every frame the WebSocket writes is kept, in order, and
// async_flush() hands all of them to the stream underneath in one write.
// A frame costs a system call on its own; a batch of them costs one.

#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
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
    if (!gathering_) return next_.async_write_some(buffers, std::forward<Token>(token));
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          const std::size_t count = asio::buffer_size(from);
          const std::size_t old_size = gathered_.size();
          gathered_.resize(old_size + count);
          asio::buffer_copy(asio::buffer(gathered_.data() + old_size, count), from);
          // Never complete inside the initiating call.
          asio::post(next_.get_executor(), asio::append(std::move(handler), boost::system::error_code(), count));
        },
        token, buffers);
  }

  // From now on the frames written are kept instead of sent. Only the
  // connection's writer gathers, and only while no write of its own is on
  // the way; the WebSocket's write lock keeps any other write of a frame
  // (the answer to a ping, say) from starting while one is under way, so
  // the bytes kept are whole frames in the order they were written.
  void start_gathering() noexcept { gathering_ = true; }

  bool is_gathering() const noexcept { return gathering_; }
  // The bytes gathered but not yet handed to the stream underneath.
  std::size_t gathered_bytes() const noexcept { return gathered_.size(); }

  // Sends everything gathered, including frames written while it is being
  // sent, then stops gathering. Frames written during the send join the
  // batch rather than race it on the socket.
  template <class Token>
  auto async_flush(Token&& token) {
    return asio::async_compose<Token, void(boost::system::error_code)>(
        [this, started = false](auto& self, boost::system::error_code error = {}, std::size_t = 0) mutable {
          if (started && error) {
            gathering_ = false;
            gathered_.clear();
            return self.complete(error);
          }
          started = true;
          sending_.clear();
          if (gathered_.empty()) {
            gathering_ = false;
            // A rare large batch does not keep its memory for the
            // connection's life.
            if (sending_.capacity() > kKeptCapacity) std::string().swap(sending_);
            return self.complete(error);
          }
          sending_.swap(gathered_);
          asio::async_write(next_, asio::buffer(sending_), std::move(self));
        },
        token, next_);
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
  // The largest batch buffer kept between batches.
  static constexpr std::size_t kKeptCapacity = 1024 * 1024;

  Stream next_;
  std::string early_;
  std::size_t taken_ = 0;
  bool gathering_ = false;
  std::string gathered_;  // frames written since the last send began
  std::string sending_;   // the batch on its way
};

}  // namespace tidewharf
