#pragma once
// UpgradedStream: the stream under an accepted WebSocket. It is the HTTP
// connection's own stream, plus the bytes that arrived in the same reads as
// the upgrade request: a client may send its first frames without waiting
// for the 101, and those bytes are the start of the WebSocket stream, so
// they are read before anything else. It counts the frames of each message
// as they arrive, and cuts off one that passes its bound (IncomingFrames).
//
// It also gathers writes. The connection's writer puts a batch of text
// frames into one buffer (gather_text_frame) and hands it to the stream
// underneath in one write (flush): a frame costs a system call on its own, a
// batch of them costs one; a large text's header ends the batch and its
// payload follows from the text's own bytes. Whatever the WebSocket writes by
// itself (the answer to a ping, say) while a batch is being gathered or sent
// goes out right after it, and otherwise goes out whole before the next batch
// does, so frames never interleave on the socket.
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/consign.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/incoming_frames.hpp"
#include "runtime/asio.hpp"
#include "runtime/notifier.hpp"

namespace tidewharf {

template <class Stream>
class UpgradedStream {
 public:
  using next_layer_type = Stream;
  using executor_type = typename Stream::executor_type;

  // A message may have at most `message_frames` data frames
  // (IncomingFrames).
  UpgradedStream(Stream next, std::string early_bytes, std::size_t message_frames)
      : next_(std::move(next)), early_(std::move(early_bytes)), frames_(message_frames) {}

  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    enum class Step { start, reading, copied };
    // Composed, so that a cancellation of the read reaches the stream
    // underneath.
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, into = buffers, step = Step::start](auto& self, boost::system::error_code error = {},
                                                   std::size_t count = 0) mutable {
          switch (step) {
            case Step::start:
              if (!frames_.cut() && taken_ == early_.size()) {
                step = Step::reading;
                next_.async_read_some(into, std::move(self));
                return;
              }
              step = Step::copied;
              if (frames_.cut()) {
                count = cut_off_with(into);
                if (count == 0) error = asio::error::eof;
              } else {
                count = asio::buffer_copy(into, asio::buffer(early_) + taken_);
                taken_ += count;
                if (taken_ == early_.size()) {
                  std::string().swap(early_);
                  taken_ = 0;
                }
                count = passed(into, count);
              }
              // Never complete inside the initiating call.
              asio::post(next_.get_executor(), asio::append(std::move(self), error, count));
              return;
            case Step::reading:
              self.complete(error, passed(into, count));
              return;
            case Step::copied:
              self.complete(error, count);
              return;
          }
        },
        token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          if (gathering_) {
            // Apart from the batch, which may end with the header of a text
            // whose payload follows it.
            const std::size_t count = asio::buffer_size(from);
            const std::size_t old_size = joined_.size();
            joined_.resize(old_size + count);
            asio::buffer_copy(asio::buffer(joined_.data() + old_size, count), from);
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
    gather_text_header(payload.size());
    gathered_.append(payload);
  }
  // Adds the header of one unmasked text frame of `size` bytes to the batch
  // being gathered; its payload goes out after the batch (flush).
  void gather_text_header(std::size_t size) {
    gathering_ = true;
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
  }

  // The bytes gathered and not yet handed to the stream underneath.
  std::size_t gathered_bytes() const noexcept { return gathered_.size(); }

  // Sends the batch, then `payload` (the body of the frame whose header the
  // batch ends with) straight from its bytes, and then whatever joins them
  // meanwhile, once no write of the WebSocket's own is on the way; then stops
  // gathering. Tells `written` of every step the socket takes, so that a
  // browser reading a large text slowly is seen to read. Cancellable.
  Task<boost::system::error_code> flush(std::string_view payload = {},
                                        std::function<void(std::size_t)> written = {}) {
    auto writes = writes_;
    boost::system::error_code error;
    while (writes->in_flight > 0) co_await writes->done.wait();
    while (!error) {
      sending_.clear();
      if (!gathered_.empty() || !payload.empty()) {
        sending_.swap(gathered_);
      } else if (!joined_.empty()) {
        sending_.swap(joined_);
      } else {
        break;
      }
      const std::array<asio::const_buffer, 2> buffers{asio::buffer(sending_), asio::buffer(payload)};
      payload = {};
      std::size_t told = 0;
      auto tell = [&](std::size_t done) {
        if (written && done > told) written(done - told);
        told = std::max(told, done);
      };
      // The whole batch in one call when the socket takes it, not in the
      // 64 kB steps that a write takes by default.
      std::size_t done = 0;
      std::tie(error, done) = co_await asio::async_write(
          next_, buffers,
          [&](const boost::system::error_code& failed, std::size_t so_far) {
            tell(so_far);
            return failed ? std::size_t{0} : std::numeric_limits<std::size_t>::max();
          },
          asio::as_tuple(use_awaitable));
      tell(done);
    }
    gathering_ = false;
    gathered_.clear();
    joined_.clear();
    sending_.clear();
    // A rare large batch does not keep its memory for the connection's life.
    if (sending_.capacity() > kKeptCapacity) std::string().swap(sending_);
    if (gathered_.capacity() > kKeptCapacity) std::string().swap(gathered_);
    if (joined_.capacity() > kKeptCapacity) std::string().swap(joined_);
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

  // How many of the `count` bytes just read into `into` go on to the
  // WebSocket; where the frames passed their bound, what goes on in their
  // place.
  template <class MutableBuffers>
  std::size_t passed(const MutableBuffers& into, std::size_t count) {
    std::size_t passing = 0;
    for (auto piece = asio::buffer_sequence_begin(into); piece != asio::buffer_sequence_end(into) && passing < count;
         ++piece) {
      const asio::mutable_buffer bytes(*piece);
      const std::size_t size = std::min(bytes.size(), count - passing);
      const std::size_t allowed = frames_.pass(std::string_view(static_cast<const char*>(bytes.data()), size));
      passing += allowed;
      if (allowed < size) break;
    }
    if (passing == 0 && count > 0 && frames_.cut()) return cut_off_with(into);
    return passing;
  }
  // Puts the next bytes of IncomingFrames::kTooBig into `into`.
  template <class MutableBuffers>
  std::size_t cut_off_with(const MutableBuffers& into) {
    const std::size_t count = asio::buffer_copy(into, asio::buffer(IncomingFrames::kTooBig) + too_big_taken_);
    too_big_taken_ += count;
    return count;
  }

  Stream next_;
  std::string early_;
  std::size_t taken_ = 0;
  IncomingFrames frames_;
  std::size_t too_big_taken_ = 0;
  std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
  bool gathering_ = false;
  std::string gathered_;  // frames gathered since the last send began
  std::string joined_;    // the WebSocket's own frames written meanwhile
  std::string sending_;   // the batch on its way
};

}  // namespace tidewharf
