/*
 * Checks JSON pointer syntax, token escaping and lookup, where a lookup gives the address of the
 * value inside the document, or null when nothing is there.
 */
#include "json_patch/json_pointer.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tidewharf::json_pointer_test {
namespace {

TEST(JsonPointer, Validity) {
  for (const char* valid : {"", "/", "/a", "/a~0b~1c", "/~0~1", "/a//b", "/-"}) {
    EXPECT_TRUE(is_valid_json_pointer(valid)) << valid;
  }
  for (const char* invalid : {"a", "a/b", "/~", "/~2", "/a~", "/~x"}) {
    EXPECT_FALSE(is_valid_json_pointer(invalid)) << invalid;
  }
}

TEST(JsonPointer, EscapesTildeBeforeSlash) {
  EXPECT_EQ(escape_pointer_token("a/b~c"), "a~1b~0c");
  // Escaping the slash first would turn "a/b~c" into "a~01b~0c", which reads back as a different
  // key.
  EXPECT_EQ(escape_pointer_token("~1"), "~01");
  EXPECT_EQ(escape_pointer_token(""), "");
  EXPECT_EQ(append_pointer_token("/threads", "~/"), "/threads/~0~1");
}

TEST(JsonPointer, Resolves) {
  json document = json::parse(R"({"a/b": {"~": [10, 20]}, "": 1, "n": null})");
  const std::pair<const char*, const json*> cases[] = {
      {"", &document},
      {"/a~1b/~0/1", &document["a/b"]["~"][1]},
      {"/", &document[""]},
      {"/n", &document["n"]},
  };
  for (const auto& [pointer, expected] : cases) EXPECT_EQ(resolve_pointer(document, pointer), expected) << pointer;
  // The array has two elements, so index 2 is just past its end. The last index is too large for
  // 64 bits and must not wrap round to a valid one.
  for (const char* missing : {"/a~1b/~0/2", "/a~1b/~0/-", "/a~1b/~0/01", "/a~1b/~0/+1", "/n/x", "/x", "a",
                              "/a~1b/~0/99999999999999999999999"}) {
    EXPECT_EQ(resolve_pointer(document, missing), nullptr) << missing;
  }
}

}  // namespace
}  // namespace tidewharf::json_pointer_test
