/*
 * Checks that parse_uuid turns each accepted spelling into the lower-case hyphenated form, and
 * that it answers other text with an error whose message ends as a sentence.
 */
#include "runtime/uuid_text.hpp"

#include <gtest/gtest.h>

namespace tidewharf::uuid_text_test {
namespace {

TEST(ParseUuid, AcceptsTheFourFormsInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                           "{67e55044-10b1-426F-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
                           "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8"}) {
    auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(*parsed, canonical) << text;
  }
}

// Length and hyphen count are not enough: "67e5504410b1-426f-9247-bb680e5fe0c8-" has 36 characters
// and four hyphens, but in the wrong places. The urn prefix goes only with the hyphenated form.
TEST(ParseUuid, RefusesOtherTexts) {
  for (const char* text : {"", "67e55044", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
                           "67e5504410b1-426f-9247-bb680e5fe0c8-", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                           "(67e55044-10b1-426f-9247-bb680e5fe0c8)", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
                           "67e55044-10b1-426f-9247-bb680e5fe0c8 "}) {
    auto parsed = parse_uuid(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_TRUE(parsed.error().message().ends_with(".")) << text;
  }
}

}  // namespace
}  // namespace tidewharf::uuid_text_test
