#pragma once
// CountedPlaces: places counted against a bound, each held by a Place until
// it is destroyed, for a bound that is checked when something starts and
// held for as long as it lives. Lives on the runtime thread; a Place may
// outlive the count it came from.

#include <cstddef>
#include <memory>
#include <optional>

namespace tidewharf {

class CountedPlaces {
 public:
  class Place {
   public:
    Place(Place&&) noexcept = default;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { release(); }

   private:
    friend class CountedPlaces;
    explicit Place(std::weak_ptr<std::size_t> held) : held_(std::move(held)) {}
    void release() noexcept;
    std::weak_ptr<std::size_t> held_;
  };

  // A place while fewer than `bound` are held; none past it.
  std::optional<Place> take(std::size_t bound);

  std::size_t held() const noexcept { return *held_; }

 private:
  std::shared_ptr<std::size_t> held_ = std::make_shared<std::size_t>(0);
};

}  // namespace tidewharf
