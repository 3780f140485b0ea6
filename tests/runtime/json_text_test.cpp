#include "runtime/json_text.hpp"

#include <gtest/gtest.h>

#include "runtime/utf8.hpp"

namespace tidewharf::json_text_test {
namespace {

using nlohmann::json;

std::string reference(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Strings are written by hand on the hot path; every byte must come out as
// the serializer writes it, escapes and replaced invalid bytes included.
TEST(JsonText, StringsMatchTheSerializerByteForByte) {
  const std::string cases[] = {
      "",
      "plain text, long enough to pass the first eight bytes",
      "quote \" and backslash \\ inside",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      "line one\nline two\n\n```cpp\nint x;\n```",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "lone continuation \x80 byte",
      "truncated \xE2\x82",
      "overlong \xC0\xAF slash",
      "surrogate \xED\xA0\x80 half",
      "\xFF\xFE",
      "tab\tafter invalid \xC3 and a quote \"",
      // Long enough to be measured before it is written.
      std::string(70'000, 'a') + "\"\\\n\x01" + std::string(70'000, 'b'),
  };
  for (const std::string& text : cases) {
    const std::string expected = reference(json(text));
    EXPECT_EQ(json_text(json(text)), expected) << expected;
    std::string appended = "[";
    append_json_string(appended, text);
    EXPECT_EQ(appended, "[" + expected) << expected;
  }
}

TEST(JsonText, ValuesMatchTheSerializer) {
  const json value = {{"b", {1, 2.5, nullptr, true}}, {"a", "x\ny \xC3"}, {"c", json::object()}, {"d", -7}};
  std::string out = "prefix:";
  append_json_text(out, value);
  EXPECT_EQ(out, "prefix:" + reference(value));
  EXPECT_EQ(json_text(value), reference(value));
  EXPECT_EQ(json_text(value, 2), value.dump(2, ' ', false, json::error_handler_t::replace));
}

// Counts the bytes of every string, keys included, however deep, and two
// for each value and member, no further than the cap.
TEST(JsonText, WeightCountsStringsAndEveryValueUpToTheCap) {
  struct Case {
    json value;
    std::size_t cap;
    std::size_t weight;
  };
  const json nested = json::array({"a", json::array({"bc", json::object({{"d", "ef"}})})});
  const Case cases[] = {
      {json("abcd"), 100, 6},
      {json(123456789), 100, 2},
      {json::object({{"ab", "cd"}}), 100, 2 + 4 + 4},
      // Six values, the five bytes of their strings and the member "d".
      {nested, 100, 6 * 2 + 5 + (1 + 2)},
      {nested, 7, 7},
      // A long array of numbers is as long as its text.
      {json(std::vector<int>(1000, 7)), 100000, 2 + 2000},
      {json(std::string(3, 'x')), 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(json_text_weight(c.value, c.cap), c.weight) << c.value.dump() << " " << c.cap;
}

// ASCII is checked eight bytes at a time: a bad or a multi-byte sequence
// must be found wherever it falls against those steps.
TEST(Utf8, ChecksEveryPositionAgainstTheWordSteps) {
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(24, 'a');
    text.replace(at, 2, "\xC3\xA9");
    EXPECT_TRUE(is_valid_utf8(text)) << at;
    text.replace(at, 2, "\xC3z");
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    text.replace(at, 2, "z\x80");
    EXPECT_FALSE(is_valid_utf8(text)) << at;
  }
  EXPECT_FALSE(is_valid_utf8(std::string(16, 'a') + "\xF0\x9F\x98"));
  EXPECT_TRUE(is_valid_utf8(std::string(16, 'a') + "\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace tidewharf::json_text_test
