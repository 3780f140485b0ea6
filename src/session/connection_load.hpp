#pragma once
// ConnectionLoad: what one browser connection's requests have set going,
// bounded per connection: the requests that wait for their answer, the
// agents they start, and the identity under which its blocking work takes
// its turn on the pool.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "runtime/fair_slots.hpp"
#include "runtime/work_owner.hpp"

namespace tidewharf {

// Requests one connection may have waiting for their answer (a listing, a
// file being read, a session starting, a deletion, a reply behind its
// session's patches, a reopened session's agent waiting for its turn to
// start). Past it, a request that would wait is refused until some are
// answered; the page has a few waiting, a few dozen when it reopens its tabs.
inline constexpr std::size_t kRequestsWaitingLimit = 128;

// Agents one connection's requests may have starting at once: a session's
// agent until its start-up has ended, a deletion's until it has ended. Past
// it, the next start waits until one of them is done.
inline constexpr std::size_t kAgentStartsPerConnection = 4;

// What a request refused past kRequestsWaitingLimit is told.
std::string requests_waiting_refusal();

struct ConnectionLoad {
  // Closed when the connection ends, which drops its blocking work that has
  // not started.
  WorkOwner owner;
  std::size_t requests_waiting = 0;
  FairSlots agent_starts{kAgentStartsPerConnection};

  // Whether a request that would wait is refused now.
  bool requests_at_bound() const noexcept { return requests_waiting >= kRequestsWaitingLimit; }
};

// One request counted as waiting on its connection while the ticket lives.
class RequestTicket {
 public:
  explicit RequestTicket(std::shared_ptr<ConnectionLoad> load) : load_(std::move(load)) { ++load_->requests_waiting; }
  RequestTicket(RequestTicket&& other) noexcept : load_(std::move(other.load_)) {}
  RequestTicket& operator=(RequestTicket&& other) noexcept {
    if (this != &other) {
      release();
      load_ = std::move(other.load_);
    }
    return *this;
  }
  RequestTicket(const RequestTicket&) = delete;
  RequestTicket& operator=(const RequestTicket&) = delete;
  ~RequestTicket() { release(); }

 private:
  void release() noexcept {
    if (load_) --std::exchange(load_, nullptr)->requests_waiting;
  }

  std::shared_ptr<ConnectionLoad> load_;
};

}  // namespace tidewharf
