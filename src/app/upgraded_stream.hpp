#pragma once
// UpgradedStream: the stream under an accepted WebSocket. It is the HTTP
// connection's own stream, plus the bytes that arrived in the same reads as
// the upgrade request: a client may send its first frames without waiting
// for the 101, and those bytes are the start of the WebSocket stream, so
// they are read before anything else.
//
// It also gathers writes. The connection's writer puts a batch of text
// frames into one buffer (gather_text_frame) and hands it to the stream
// underneath in one write (flush): a frame costs a system call on its own, a
// batch of them costs one. Whatever the WebSocket writes by itself (the
// answer to a ping, say) joins the batch while one is being gathered or
// sent, and otherwise goes out whole before the next batch does, so frames
// never interleave on the socket.
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/asio.hpp"
#include "runtime/notifier.hpp"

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
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          if (gathering_) {
            const std::size_t count = asio::buffer_size(from);
            const std::size_t old_size = gathered_.size();
            gathered_.resize(old_size + count);
            asio::buffer_copy(asio::buffer(gathered_.data() + old_size, count), from);
            // Never complete inside the initiating call.
            asio::post(next_.get_executor(), asio::append(std::move(handler), boost::system::error_code(), count));
            return;
          }
          // Written whole before completing: a frame half sent when a batch
          // begins would have its rest sent after the batch.
          ++writes_->in_flight;
          asio::async_write(next_, from, asio::consign(std::move(handler), WriteInFlight(writes_)));
        },
        token, buffers);
  }

  // Adds `payload` as one unmasked text frame to the batch being gathered.
  void gather_text_frame(std::string_view payload) {
    gathering_ = true;
    const std::size_t size = payload.size();
    gathered_.push_back('\x81');  // FIN, text
    if (size < 126) {
      gathered_.push_back(static_cast<char>(size));
    } else if (size <= 0xffff) {
      gathered_.push_back(static_cast<char>(126));
      for (int shift = 8; shift >= 0; shift -= 8) gathered_.push_back(static_cast<char>((size >> shift) & 0xff));
    } else {
      gathered_.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8) gathered_.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    gathered_.append(payload);
  }

  bool is_gathering() const noexcept { return gathering_; }
  // The bytes gathered and not yet handed to the stream underneath.
  std::size_t gathered_bytes() const noexcept { return gathered_.size(); }

  // Sends the batch, and whatever joins it meanwhile, once no write of the
  // WebSocket's own is on the way; then stops gathering. Cancellable.
  Task<boost::system::error_code> flush() {
    auto writes = writes_;
    boost::system::error_code error;
    while (writes->in_flight > 0) co_await writes->done.wait();
    while (!error && !gathered_.empty()) {
      sending_.clear();
      sending_.swap(gathered_);
      // The whole batch in one call when the socket takes it, not in the
      // 64 kB steps that a write takes by default.
      std::tie(error, std::ignore) =
          co_await asio::async_write(next_, asio::buffer(sending_), [](const boost::system::error_code& failed, std::size_t) {
            return failed ? std::size_t{0} : std::numeric_limits<std::size_t>::max();
          }, asio::as_tuple(use_awaitable));
    }
    gathering_ = false;
    gathered_.clear();
    sending_.clear();
    // A rare large batch does not keep its memory for the connection's life.
    if (sending_.capacity() > kKeptCapacity) std::string().swap(sending_);
    if (gathered_.capacity() > kKeptCapacity) std::string().swap(gathered_);
    co_return error;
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
  // The WebSocket's own writes still on the way; a batch waits for them.
  struct Writes {
    std::size_t in_flight = 0;
    Notifier done;
  };
  // Counts one write from its start to its completion.
  class WriteInFlight {
   public:
    explicit WriteInFlight(std::shared_ptr<Writes> writes) : writes_(std::move(writes)) {}
    WriteInFlight(WriteInFlight&& other) noexcept : writes_(std::move(other.writes_)) {}
    WriteInFlight(const WriteInFlight&) = delete;
    WriteInFlight& operator=(const WriteInFlight&) = delete;
    WriteInFlight& operator=(WriteInFlight&&) = delete;
    ~WriteInFlight() {
      if (writes_ && --writes_->in_flight == 0) writes_->done.notify_all();
    }

   private:
    std::shared_ptr<Writes> writes_;
  };

  // The largest batch buffer kept between batches.
  static constexpr std::size_t kKeptCapacity = 1024 * 1024;

  Stream next_;
  std::string early_;
  std::size_t taken_ = 0;
  std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
  bool gathering_ = false;
  std::string gathered_;  // frames gathered since the last send began
  std::string sending_;   // the batch on its way
};

}  // namespace tidewharf
