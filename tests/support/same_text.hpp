#pragma once
// Texts of megabytes compared whole: a failure tells their sizes and where
// they part, rather than print them.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tidewharf::testing_support {

inline ::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, parting at byte " << at << ": \""
                                       << actual.substr(at, 60) << "\" for \"" << expected.substr(at, 60) << "\"";
}

}  // namespace tidewharf::testing_support
