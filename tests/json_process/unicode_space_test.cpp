// White space as Unicode defines it: the one definition that trimming,
// splitting and Markdown label keys share.

#include "json_process/unicode_space.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tidewharf::unicode_space_test {
namespace {

TEST(UnicodeSpace, EverySpaceSeparatorAndLineBreakAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t length;  // of the white space at the start, 0 for none
  };
  const Case cases[] = {
      {"tab", "\t", 1},
      {"line feed", "\n", 1},
      {"vertical tab", "\v", 1},
      {"form feed", "\f", 1},
      {"carriage return", "\r", 1},
      {"space", " ", 1},
      {"next line U+0085", "\xC2\x85", 2},
      {"no-break space U+00A0", "\xC2\xA0", 2},
      {"ogham space mark U+1680", "\xE1\x9A\x80", 3},
      {"en quad U+2000", "\xE2\x80\x80", 3},
      {"hair space U+200A", "\xE2\x80\x8A", 3},
      {"line separator U+2028", "\xE2\x80\xA8", 3},
      {"paragraph separator U+2029", "\xE2\x80\xA9", 3},
      {"narrow no-break space U+202F", "\xE2\x80\xAF", 3},
      {"medium mathematical space U+205F", "\xE2\x81\x9F", 3},
      {"ideographic space U+3000", "\xE3\x80\x80", 3},
      // Neighbours and look-alikes that are not white space.
      {"unit separator U+001F", "\x1F", 0},
      {"letter", "a", 0},
      {"inverted exclamation mark U+00A1", "\xC2\xA1", 0},
      {"zero width space U+200B", "\xE2\x80\x8B", 0},
      {"per mille sign U+2030", "\xE2\x80\xB0", 0},
      {"Mongolian vowel separator U+180E", "\xE1\xA0\x8E", 0},
      {"ideographic comma U+3001", "\xE3\x80\x81", 0},
      {"byte order mark U+FEFF", "\xEF\xBB\xBF", 0},
      {"emoji U+1F600", "\xF0\x9F\x98\x80", 0},
      // A sequence cut short by the end of the text is no character at all.
      {"cut no-break space", "\xC2", 0},
      {"cut ideographic space", "\xE3\x80", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_space_at(c.text, 0), c.length) << c.name;
    // Inside a character (a caller may step byte by byte) there is no space,
    // whatever the remaining bytes would decode to.
    for (std::size_t inside = 1; inside < c.text.size(); ++inside) {
      EXPECT_EQ(unicode_space_at(c.text, inside), 0u) << c.name << " at byte " << inside;
    }
    // The same character after a letter: found by its own offset only.
    const std::string after = "x" + c.text;
    EXPECT_EQ(unicode_space_at(after, 1), c.length) << c.name;
    EXPECT_EQ(unicode_space_at(after, 0), 0u) << c.name;
    EXPECT_EQ(unicode_space_at(after, after.size()), 0u) << c.name;
    // Trimming and splitting take exactly the characters counted above.
    const std::string framed = c.text + "word" + c.text;
    EXPECT_EQ(trim_unicode_space(framed), c.length != 0 ? "word" : framed) << c.name;
    const std::string pair = "one" + c.text + "two";
    const auto split = split_at_first_space(pair);
    EXPECT_EQ(split.has_value(), c.length != 0) << c.name;
    if (split) {
      EXPECT_EQ(split->first, "one") << c.name;
      EXPECT_EQ(split->second, "two") << c.name;
    }
  }
}

TEST(UnicodeSpace, TrimAndSplitTakeRunsOfMixedSpaces) {
  const std::string runs = " \xE3\x80\x80\t\xC2\xA0";
  EXPECT_EQ(trim_unicode_space(runs + "a" + runs + "b" + runs), "a" + runs + "b");
  EXPECT_EQ(trim_unicode_space(runs), "");
  const std::string command = runs + "/model" + runs + "gpt 5" + runs;
  const auto split = split_at_first_space(command);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->first, "/model");
  EXPECT_EQ(split->second, "gpt 5");
  const std::string lone = runs + "/fast" + runs;
  EXPECT_FALSE(split_at_first_space(lone).has_value());
}

}  // namespace
}  // namespace tidewharf::unicode_space_test
