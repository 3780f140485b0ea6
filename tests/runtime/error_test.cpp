/*
 * Checks that an error's displayed text runs through its whole chain of causes while its kind can
 * be read at the top or searched for below, and that changing the kind leaves the text alone. A
 * separate table drives UTF-8 validation and lossy replacement over the same byte strings.
 */
#include "runtime/error.hpp"

#include <gtest/gtest.h>

#include "runtime/utf8.hpp"

namespace tidewharf::error_test {
namespace {

TEST(Error, DisplaysSentenceAndCausesJoinedByColon) {
  Error error = Error("Could not bind the listen address.")
                    .caused_by(Error("Address already in use", ErrorKind::Other))
                    .caused_by("os error 98");
  // The sentence keeps its full stop, so the joint reads ".:".
  EXPECT_EQ(error.display(), "Could not bind the listen address.: Address already in use: os error 98");
  EXPECT_FALSE(error.has_kind(ErrorKind::BrokenPipe));

  Error wrapped = Error("Could not write the help text.")
                      .caused_by(Error::from_code(make_error_code(boost::system::errc::broken_pipe)));
  // has_kind also looks through the causes, whereas kind() reports the outermost error alone,
  // which is Other when none is given.
  EXPECT_TRUE(wrapped.has_kind(ErrorKind::BrokenPipe));
  EXPECT_EQ(wrapped.kind(), ErrorKind::Other);
}

// A failure reclassified on its way up (a publish failure reported as
// invalid data) keeps every cause below its sentence.
TEST(Error, AnotherKindKeepsTheCauses) {
  const Error original = Error("Could not publish the patch.").caused_by("the path /threads/x does not exist");
  // Called on a const error, so the change must land in a copy.
  const Error copied = original.with_kind(ErrorKind::InvalidData);
  EXPECT_EQ(copied.kind(), ErrorKind::InvalidData);
  EXPECT_EQ(copied.display(), "Could not publish the patch.: the path /threads/x does not exist");
  EXPECT_EQ(original.kind(), ErrorKind::Other);

  Error moved = Error("The process closed.", ErrorKind::BrokenPipe).caused_by("os error 32").with_kind(ErrorKind::Other);
  EXPECT_EQ(moved.kind(), ErrorKind::Other);
  EXPECT_EQ(moved.display(), "The process closed.: os error 32");
}

TEST(Utf8, ValidatesAndReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // The literal after \xFF is split because a hex escape would otherwise take the b as another
  // digit. After \xED a second byte may only be 80 to 9F, so \xA0 cannot continue it and three
  // bytes give three replacements.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                        // truncated sequence: one replacement
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
}

}  // namespace
}  // namespace tidewharf::error_test
