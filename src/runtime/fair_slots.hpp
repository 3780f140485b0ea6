#pragma once
// FairSlots: a fixed number of slots shared by owners in turn. Owners that
// wait take one slot each in turn, and each owner's waits are served in the
// order they began, so work one owner floods in waits behind its own work,
// not behind everyone's; an owner alone may take every slot. An owner may
// join the turns ahead of those that wait (work a person waits for now),
// never twice in a row. Lives on the runtime thread; copies share the slots.

#include <cstddef>
#include <memory>

#include "runtime/asio.hpp"
#include "runtime/work_owner.hpp"

namespace tidewharf {

class FairSlots {
 public:
  explicit FairSlots(std::size_t count);

  struct State;

  // One slot, held until it is destroyed; empty when the wait for it was
  // dropped. May outlive the slots it came from.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    explicit operator bool() const noexcept { return !state_.expired(); }

   private:
    friend struct State;
    friend class FairSlots;
    explicit Slot(std::weak_ptr<State> state) : state_(std::move(state)) {}
    void release() noexcept;
    std::weak_ptr<State> state_;
  };

  // Where an owner that begins to wait joins the owners that wait: behind
  // them all, or ahead of them all unless it took the slot handed out last,
  // so that an owner that keeps coming back still lets the others take
  // turns. An owner that waits already keeps its place.
  enum class Joins { Behind, Ahead };

  // Waits for a slot for `owner` (at once when one is free and nobody
  // waits). An empty slot when drop() ended the wait. Cancellable: a
  // cancelled wait takes no slot.
  Task<Slot> acquire(const WorkOwner& owner, Joins joins = Joins::Behind) const;

  // Ends every wait of `owner` with an empty slot.
  void drop(const WorkOwner& owner) const;

  // Slots held now.
  std::size_t in_use() const noexcept;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tidewharf
