/*
 * Counts held places in one shared integer: take() raises it below the bound, and a released Place
 * lowers it once, if the count still exists.
 */
#include "runtime/counted_places.hpp"

#include <utility>

namespace tidewharf {

CountedPlaces::Place& CountedPlaces::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
  }
  return *this;
}

void CountedPlaces::Place::release() noexcept {
  if (auto held = std::exchange(held_, {}).lock()) --*held;
}

std::optional<CountedPlaces::Place> CountedPlaces::take(std::size_t bound) {
  if (*held_ >= bound) return std::nullopt;
  ++*held_;
  return Place(held_);
}

}  // namespace tidewharf
