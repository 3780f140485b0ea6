/*
 * Lends a string's memory to copies on the same thread through a thread-local pointer to the
 * newest offer. Offers nest: each restores the previous one when it ends, so they must end in
 * reverse order.
 */
#include "runtime/spare_buffer.hpp"

#include <boost/asio/post.hpp>
#include <utility>

#include "runtime/limits.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {
namespace {

thread_local std::optional<std::string>* offered = nullptr;

}  // namespace

SpareBufferOffer::SpareBufferOffer(std::string buffer) : buffer_(std::move(buffer)), previous_(offered) {
  offered = &buffer_;
}

SpareBufferOffer::~SpareBufferOffer() {
  offered = previous_;
  if (!buffer_ || buffer_->capacity() < limit_bytes("long_text_bytes")) return;
  // Unmapping a hundred mebibytes takes tens of milliseconds.
  if (Runtime* runtime = Runtime::find_current()) {
    asio::post(runtime->blocking_pool(), [unused = std::move(*buffer_)]() mutable { std::string().swap(unused); });
  }
}

std::optional<std::string> take_spare_buffer(std::size_t bytes) {
  if (offered == nullptr || !*offered || (*offered)->capacity() < bytes) return std::nullopt;
  std::optional<std::string> taken = std::move(*offered);
  // Moving from an optional leaves it engaged; the reset is what marks the buffer as taken.
  offered->reset();
  taken->clear();
  return taken;
}

}  // namespace tidewharf
