#pragma once
// QueueWeight: what one session's queue weighs (queue_entry_bytes of its
// entries) as counted in the weight of all sessions' queues together, which
// the limit all_queue_bytes bounds. Set whenever the queue changes, and given
// back when the session ends.

#include <cstddef>
#include <utility>

namespace tidewharf {

class QueueWeight {
 public:
  QueueWeight() = default;
  QueueWeight(QueueWeight&& other) noexcept : bytes_(std::exchange(other.bytes_, 0)) {}
  QueueWeight& operator=(QueueWeight&& other) noexcept;
  QueueWeight(const QueueWeight&) = delete;
  QueueWeight& operator=(const QueueWeight&) = delete;
  ~QueueWeight() { set(0); }

  void set(std::size_t bytes) noexcept;
  std::size_t bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// What the queues of all sessions weigh together.
std::size_t all_queues_bytes() noexcept;

}  // namespace tidewharf
