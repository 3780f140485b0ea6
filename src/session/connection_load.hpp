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
#include "runtime/limits.hpp"
#include "runtime/work_owner.hpp"

namespace tidewharf {

// What a request refused past the bound of requests waiting
// ("requests_waiting") is told.
std::string requests_waiting_refusal();

struct ConnectionLoad {
  // Closed when the connection ends, which drops its blocking work that has
  // not started.
  WorkOwner owner;
  std::size_t requests_waiting = 0;
  // The agents its requests start, taking turns in two lines: the starts a
  // person has just asked for (a new session, a relaunch, a deletion), in
  // `owner`'s line, which joins the turns ahead; and the sessions its
  // subscriptions reopen, in `reopenings`' line. A reloaded page subscribes
  // to all its tabs at once; a person who then asks for a new session waits
  // for the first start under way to end, not for every tab's.
  FairSlots agent_starts{limit_items("agent_starts_per_connection")};
  WorkOwner reopenings;

  // Whether a request that would wait is refused now.
  bool requests_at_bound() const noexcept { return requests_waiting >= limit_items("requests_waiting"); }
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
