#include "runtime/base64.hpp"

#include <gtest/gtest.h>

namespace tidewharf::base64_test {
namespace {

TEST(EncodeBase64, MatchesTheStandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encode_base64(bytes), text) << text;
  EXPECT_EQ(encode_base64(std::string_view("a\0b", 3)), "YQBi");
}

// Large inputs are encoded in pieces; the pieces must join without padding,
// line breaks or terminators between them.
TEST(EncodeBase64, LargeInputIsOneUnbrokenText) {
  std::string bytes(3 * (1u << 20) * 2 + 2, '\xff');
  std::string expected(4 * (1u << 20) * 2, '/');
  expected += "//8=";
  EXPECT_EQ(encode_base64(bytes), expected);
}

}  // namespace
}  // namespace tidewharf::base64_test
