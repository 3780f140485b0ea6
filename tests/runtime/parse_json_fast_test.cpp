/*
 * Checks parse_json_fast against nlohmann's json::parse by giving both the same texts, first a
 * written list and then random ones. Each text goes through expect_same_as_nlohmann, which lets
 * the quick parser give up on a text but not give a value that nlohmann refuses or reads
 * differently. Values are compared as the text that typed makes of them, because plain equality
 * would hide a number of the wrong kind.
 */
#include "runtime/parse_json_fast.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace tidewharf::parse_json_fast_test {
namespace {

using nlohmann::json;

// The value with the kind of every number spelled out: nlohmann's equality
// takes 1, 1u and 1.0 for the same value, and the program does not.
std::string typed(const json& value) {
  // The letter before a number keeps the kinds apart: [1,-1,1.0] becomes "[u1,i-1,f1.0,]". The
  // comma left at the end does no harm, as these texts are only compared with each other.
  switch (value.type()) {
    case json::value_t::number_unsigned: return "u" + value.dump();
    case json::value_t::number_integer: return "i" + value.dump();
    case json::value_t::number_float: return "f" + value.dump();
    case json::value_t::array: {
      std::string text = "[";
      for (const json& item : value) text += typed(item) + ",";
      return text + "]";
    }
    case json::value_t::object: {
      std::string text = "{";
      // Members come out sorted by key, so their order in the parsed text plays no part. The key
      // is dumped as JSON so that quotes inside it are escaped.
      for (const auto& [key, item] : value.items()) text += json(key).dump() + ":" + typed(item) + ",";
      return text + "}";
    }
    default: return value.dump();
  }
}

// Wherever the quick road gives a value it is nlohmann's value, to the
// number kinds; where nlohmann refuses a text the quick road gives none.
void expect_same_as_nlohmann(const std::string& text) {
  std::optional<json> expected;
  try {
    expected = json::parse(text);
  } catch (const json::exception&) {
    // nlohmann refuses a number out of range with out_of_range, the rest
    // with parse_error.
  }
  const std::optional<json> quick = parse_json_fast(text);
  if (!expected) {
    EXPECT_FALSE(quick.has_value()) << text;
    return;
  }
  // An empty result for a text that nlohmann accepts passes: the quick parser may leave it.
  if (quick) {
    EXPECT_EQ(typed(*quick), typed(*expected)) << text;
  }
}

TEST(ParseJsonFast, GivesNlohmannsValueOrLeavesTheText) {
  // The long integers stand on both sides of the 64-bit edges: 18446744073709551615 is the largest
  // unsigned value, and nlohmann reads the next one as a float.
  const std::string cases[] = {
      R"({"event":{"delta":{"text":"12@34;","type":"text_delta"},"index":0,"type":"content_block_delta"},"parent_tool_use_id":null,"session_id":"s-1","type":"stream_event"})"
      "\n",
      "0", "-0", "5", "-5", "9223372036854775807", "9223372036854775808", "18446744073709551615",
      "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "1.5", "1e5", "1E-3", "-1e-400",
      "1e999", "-1e999", "0.1", "2.2250738585072014e-308", "4.9e-324", "123456789012345678901234567890",
      "01", "1.", ".5", "-", "1e", "+1", "[1,2,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "",
      "   ", " \t\r\n[ ] \n", "[] x", "{}{}", "\xEF\xBB\xBF{}", "/* c */ 1", "true", "false", "null", "nul",
      R"("\n\t\"\\\/\b\f\r")", R"("\u00e9\u20ac")", R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00")",
      R"("\ud800\u0041")", R"("a\u0000b")", R"("\x")", "\"\x01\"", "\"\x7f\"", "\"caf\xC3\xA9\"", "\"\xC3\"",
      "\"\xED\xA0\x80\"", R"({"a":1,"a":{"b":2}})", R"({"a":{"b":2},"a":3})", R"({"":[[],{}]})",
      std::string(300, '[') + std::string(300, ']'), std::string(20, '[') + "1" + std::string(20, ']'),
      R"([1,-1,1.0,-0.0,1e2,"x",true,null,{"k":[0]}])",
  };
  for (const std::string& text : cases) expect_same_as_nlohmann(text);
}

// Texts written at random, then damaged at random, agree as well.
TEST(ParseJsonFast, AgreesWithNlohmannOnRandomTexts) {
  // The fixed seed brings a failing text back when the test is run again.
  std::mt19937 random(29);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string pieces[] = {"0", "-0", "7", "-12", "18446744073709551616", "3.25", "-1e-7", "6E+2",
                                "true", "null", R"("")", R"("a\"b")", R"("\u00fc\n")", R"("\ud83d\ude00")",
                                "\"\xE2\x82\xAC\""};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Below depth 3 only a piece is chosen, which ends the recursion. Above that, two of the four
    // kinds give a piece.
    const std::size_t kind = depth > 3 ? 2 : pick(4);
    if (kind == 0) {
      std::string text = "[";
      for (std::size_t i = 0, n = pick(4); i < n; ++i) text += (i ? "," : "") + value(depth + 1);
      return text + "]";
    }
    if (kind == 1) {
      std::string text = "{";
      for (std::size_t i = 0, n = pick(4); i < n; ++i) {
        // Up to three members share the three keys k0 to k2, so repeated keys come up often.
        text += (i ? "," : "") + std::string("\"k") + std::to_string(pick(3)) + "\":" + value(depth + 1);
      }
      return text + "}";
    }
    return pieces[pick(std::size(pieces))];
  };
  const std::string damage = "[]{}\",:\\0-e.u \x80";
  for (int round = 0; round < 3000; ++round) {
    std::string text = value(0);
    // Even rounds stay undamaged, so half of the texts are valid JSON.
    if (round % 2 == 1 && !text.empty()) {
      // Erasing can empty a text of one character such as "7"; the check stops before pick(0),
      // which would divide by zero.
      for (std::size_t i = 0, n = 1 + pick(2); i < n && !text.empty(); ++i) {
        const std::size_t at = pick(text.size());
        if (pick(2) == 0) {
          text[at] = damage[pick(damage.size())];
        } else {
          text.erase(at, 1);
        }
      }
    }
    expect_same_as_nlohmann(text);
  }
}

}  // namespace
}  // namespace tidewharf::parse_json_fast_test
