/*
 * Tests turning image data into data URLs and making unified diffs from two texts.
 * decode_image_attachment checks the Base64 first and then tells the type from the leading bytes,
 * while image_from_data goes by the type the message states. The diff cases compare whole outputs,
 * headers included.
 */
#include <gtest/gtest.h>

#include "agent_messages/image_attachment.hpp"
#include "agent_messages/unified_diff.hpp"
#include "runtime/base64.hpp"

namespace tidewharf::image_and_diff_test {
namespace {

using nlohmann::json;

TEST(DecodeImageAttachment, RecognisesImagesByTheirFirstBytes) {
  // Lengths are given where the bytes contain NUL, which would otherwise cut the string short.
  // WEBP is marked at both ends of its 12 bytes, so RIFF alone is not enough.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF89a", "image/gif"},
      {"GIF87a..", "image/gif"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
  };
  for (const auto& [bytes, type] : accepted) {
    const std::string text = encode_base64(bytes);
    auto url = decode_image_attachment(text);
    ASSERT_TRUE(url.ok()) << type;
    EXPECT_EQ(*url, "data:" + type + ";base64," + text);
  }
  // The first two are real signatures one byte short, so a partial match must be refused.
  for (const std::string& bytes : {std::string("\xFF\xD8"), std::string("RIFF\0\0\0\0WEB", 11), std::string("hello")}) {
    auto url = decode_image_attachment(encode_base64(bytes));
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error().message(), "The saved image is not a supported image file.");
  }
}

TEST(DecodeImageAttachment, RefusesBase64ThatIsNotStrict) {
  // Missing padding, a stray bit after the last symbol, a foreign alphabet, a line break.
  for (const char* text : {"/9j/4A", "/9j/4B==", "-9j_", "/9j/\n4AA=", "/9j/4A=A"}) {
    // In "/9j/4B==" the B stands for 1, which sets a bit beyond the last whole byte; an A there
    // would be valid. The last text has a symbol after its padding.
    auto url = decode_image_attachment(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_EQ(url.error().message(), "The image contains invalid Base64 data.") << text;
    ASSERT_NE(url.error().cause(), nullptr);
  }
  EXPECT_EQ(decode_base64("Zm9vYg=="), "foob");
  EXPECT_EQ(decode_base64(""), "");
}

TEST(ImageFromData, KeepsOnlyInlineImages) {
  json blob{{"type", "blob"}, {"mimeType", "image/png"}, {"data", "AAAA"}, {"displayName", "shot.png"}};
  auto image = image_from_data(blob);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->name, "shot.png");
  EXPECT_EQ(image->src, "data:image/png;base64,AAAA");
  blob.erase("displayName");
  EXPECT_EQ(image_from_data(blob)->name, "");
  // Each entry fails in one point: not a blob, not an image type, a type without the slash, or no
  // data.
  for (json skipped : {json{{"type", "file"}, {"mimeType", "image/png"}, {"data", "A"}},
                       json{{"type", "blob"}, {"mimeType", "text/plain"}, {"data", "A"}},
                       json{{"type", "blob"}, {"mimeType", "image"}, {"data", "A"}},
                       json{{"type", "blob"}, {"mimeType", "image/png"}}}) {
    EXPECT_FALSE(image_from_data(skipped)) << skipped.dump();
  }
}

TEST(DiffTexts, HunksWithThreeLinesOfContext) {
  struct Case {
    std::string before, after, diff;
  };
  const std::string ten = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n";
  const std::vector<Case> cases = {
      {"a\n", "a\n", ""},
      {"", "new\n", "@@ -0,0 +1 @@\n+new\n"},
      {"old\n", "", "@@ -1 +0,0 @@\n-old\n"},
      {"a\nb", "a\nc", "@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
      {"a\n", "a", "@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"},
      // Changes far apart make two hunks; close ones share one.
      {ten, "1\nX\n3\n4\n5\n6\n7\n8\n9\nY\n",
       "@@ -1,5 +1,5 @@\n 1\n-2\n+X\n 3\n 4\n 5\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+Y\n"},
      {ten, "1\nX\n3\n4\n5\n6\n7\nY\n9\n10\n",
       "@@ -1,10 +1,10 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n 9\n 10\n"},
  };
  for (const auto& c : cases) {
    // The two header lines are expected even for equal texts, where no hunk follows.
    EXPECT_EQ(diff_texts(c.before, c.after), "--- original\n+++ modified\n" + c.diff)
        << c.before << "|" << c.after;
  }
}

}  // namespace
}  // namespace tidewharf::image_and_diff_test
