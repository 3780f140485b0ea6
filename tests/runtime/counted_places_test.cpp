#include "runtime/counted_places.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tidewharf::counted_places_test {
namespace {

// A place counts once however it is moved, and gives itself back once.
TEST(CountedPlaces, APlaceCountsUntilItIsGoneWhereverItWasMoved) {
  CountedPlaces places;
  std::vector<CountedPlaces::Place> held;
  for (int i = 0; i < 2; ++i) {
    auto place = places.take(2);
    ASSERT_TRUE(place);
    held.push_back(std::move(*place));
  }
  EXPECT_FALSE(places.take(2));
  EXPECT_EQ(places.held(), 2u);
  // A larger bound elsewhere leaves room that this one does not.
  EXPECT_TRUE(places.take(3));
  EXPECT_EQ(places.held(), 2u);

  CountedPlaces::Place moved = std::move(held.back());
  held.pop_back();
  EXPECT_EQ(places.held(), 2u);
  auto other = places.take(3);
  ASSERT_TRUE(other);
  moved = std::move(*other);  // the place it held is given back
  EXPECT_EQ(places.held(), 2u);
  held.clear();
  EXPECT_EQ(places.held(), 1u);
  { CountedPlaces::Place gone = std::move(moved); }
  EXPECT_EQ(places.held(), 0u);
}

}  // namespace
}  // namespace tidewharf::counted_places_test
