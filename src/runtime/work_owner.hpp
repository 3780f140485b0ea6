#pragma once
// WorkOwner: whose work a piece of work is (a browser connection's, a
// session's), so that shared capacity (the blocking pool, agent starts) is
// handed out in turn between owners rather than in arrival order. Copies
// are the same owner; a default-constructed one is an owner of its own.

#include <memory>

namespace tidewharf {

class WorkOwner {
 public:
  WorkOwner() : state_(std::make_shared<State>()) {}

  // The owner is gone (its browser left): its blocking work that has not
  // started is dropped, and none is started for it any more.
  void close() const noexcept { state_->closed = true; }
  bool is_closed() const noexcept { return state_->closed; }

  friend bool operator==(const WorkOwner& a, const WorkOwner& b) noexcept { return a.state_ == b.state_; }

 private:
  struct State {
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tidewharf
