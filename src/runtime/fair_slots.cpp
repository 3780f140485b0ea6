#include "runtime/fair_slots.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "runtime/oneshot.hpp"

namespace tidewharf {

struct FairSlots::State : std::enable_shared_from_this<FairSlots::State> {
  struct Waiting {
    WorkOwner owner;
    std::deque<OneShotSender<Slot>> waits;  // in the order they began
  };

  explicit State(std::size_t count) : count(count), free(count) {}

  // Gives free slots to the waits in turn: the owner at the front takes one
  // and, if it still waits, goes to the back.
  void hand_out() {
    if (handing_out) return;  // a slot released inside the loop below
    handing_out = true;
    while (free > 0 && !turns.empty()) {
      const WorkOwner owner = turns.front().owner;
      OneShotSender<Slot> grant = std::move(turns.front().waits.front());
      turns.front().waits.pop_front();
      if (turns.front().waits.empty()) {
        turns.pop_front();
      } else {
        turns.push_back(std::move(turns.front()));
        turns.pop_front();
      }
      // A wait that was given up takes nothing.
      if (!grant.receiver_alive()) continue;
      --free;
      served_last = owner;
      grant.send(Slot(weak_from_this()));
    }
    handing_out = false;
  }

  void release() {
    ++free;
    hand_out();
  }

  std::size_t count;
  std::size_t free;
  std::deque<Waiting> turns;  // the owners that wait, next in turn first
  std::optional<WorkOwner> served_last;  // by hand_out, to a wait
  bool handing_out = false;
};

FairSlots::FairSlots(std::size_t count) : state_(std::make_shared<State>(count)) {}

FairSlots::Slot& FairSlots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FairSlots::Slot::release() noexcept {
  if (auto state = std::exchange(state_, {}).lock()) state->release();
}

Task<FairSlots::Slot> FairSlots::acquire(const WorkOwner& owner, Joins joins) const {
  std::shared_ptr<State> state = state_;
  if (state->free > 0 && state->turns.empty()) {
    --state->free;
    co_return Slot(state);
  }
  auto [sender, receiver] = make_oneshot<Slot>();
  auto waiting = std::find_if(state->turns.begin(), state->turns.end(),
                              [&](const State::Waiting& entry) { return entry.owner == owner; });
  if (waiting == state->turns.end()) {
    if (joins == Joins::Ahead && state->served_last != owner) {
      state->turns.push_front(State::Waiting{owner, {}});
      waiting = state->turns.begin();
    } else {
      state->turns.push_back(State::Waiting{owner, {}});
      waiting = std::prev(state->turns.end());
    }
  }
  waiting->waits.push_back(std::move(sender));
  std::optional<Slot> granted = co_await receiver.receive();
  co_return granted ? std::move(*granted) : Slot();
}

void FairSlots::drop(const WorkOwner& owner) const {
  // Moved out first: ending the waits touches nothing of the list.
  std::deque<State::Waiting> dropped;
  auto& turns = state_->turns;
  for (auto entry = turns.begin(); entry != turns.end();) {
    if (entry->owner == owner) {
      dropped.push_back(std::move(*entry));
      entry = turns.erase(entry);
    } else {
      ++entry;
    }
  }
}

std::size_t FairSlots::in_use() const noexcept { return state_->count - state_->free; }

}  // namespace tidewharf
