#include <gtest/gtest.h>

#include <string>

#include "runtime/spare_buffer.hpp"

namespace tidewharf::spare_buffer_test {
namespace {

// The buffer offered is lent once, emptied, to a copy it can hold; nothing
// is lent outside an offer, and an inner offer hides the outer one only for
// its own life.
TEST(SpareBuffer, LentOnceToACopyItHoldsWhileOffered) {
  EXPECT_FALSE(take_spare_buffer(1));
  std::string line(1000, 'l');
  const char* memory = line.data();
  {
    SpareBufferOffer outer(std::move(line));
    EXPECT_FALSE(take_spare_buffer(5000)) << "a copy larger than the buffer gets new memory";
    {
      SpareBufferOffer inner(std::string(2000, 'i'));
      auto taken = take_spare_buffer(1500);
      ASSERT_TRUE(taken);
      EXPECT_TRUE(taken->empty());
      EXPECT_FALSE(take_spare_buffer(10)) << "taken once";
    }
    auto taken = take_spare_buffer(1000);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->empty());
    EXPECT_EQ(taken->data(), memory);
  }
  EXPECT_FALSE(take_spare_buffer(1));
}

}  // namespace
}  // namespace tidewharf::spare_buffer_test
