/*
 * Keeps one total per thread, in which each QueueWeight replaces its own share when set.
 */
#include "session/queue_weight.hpp"

namespace tidewharf {
namespace {

std::size_t& total() {
  thread_local std::size_t bytes = 0;
  return bytes;
}

}  // namespace

QueueWeight& QueueWeight::operator=(QueueWeight&& other) noexcept {
  if (this != &other) {
    set(0);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void QueueWeight::set(std::size_t bytes) noexcept {
  // With a total of 500, a share going from 200 to 50 leaves 350.
  total() = total() - bytes_ + bytes;
  bytes_ = bytes;
}

std::size_t all_queues_bytes() noexcept { return total(); }

}  // namespace tidewharf
