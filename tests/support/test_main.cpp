#include <gtest/gtest.h>

#include "platform/console.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  tidewharf::platform::ignore_broken_pipe_signal();
  return RUN_ALL_TESTS();
}
