/*
 * Pins the exact JSON text in which a list of patch operations is published.
 */
#include "json_patch/patch_operation.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tidewharf::patch_operation_test {
namespace {

TEST(PatchOperation, SerializesInPublicationForm) {
  std::vector<PatchOperation> operations = {
      add_op("/queue/-", {{"id", "q"}, {"sent", false}}),
      remove_op("/threads/a~1b"),
      replace_op("", json{{"z", 1}, {"a", nullptr}}),
      append_op("/t", "é\"\n"),
  };
  // The members of an operation come in the order op, path, value, and a removal has no value.
  // Keys inside a value are sorted, so "z", "a" comes out as "a", "z".
  const std::string expected =
      R"([{"op":"add","path":"/queue/-","value":{"id":"q","sent":false}},)"
      R"({"op":"remove","path":"/threads/a~1b"},)"
      R"({"op":"replace","path":"","value":{"a":null,"z":1}},)"
      R"({"op":"append","path":"/t","value":"é\"\n"}])";
  EXPECT_EQ(serialize_patch(operations), expected);
  EXPECT_EQ(json(operations).dump(), expected);
  EXPECT_EQ(serialize_patch({}), "[]");
}

TEST(PatchOperation, InvalidUtf8IsWrittenWithReplacementCharacters) {
  // The byte 0xFF cannot occur in UTF-8; it is written as U+FFFD, the bytes EF BF BD, instead of
  // making the serialization fail.
  std::vector<PatchOperation> operations = {append_op("/t", std::string("ok\xFF", 3))};
  EXPECT_EQ(serialize_patch(operations), "[{\"op\":\"append\",\"path\":\"/t\",\"value\":\"ok\xEF\xBF\xBD\"}]");
}

}  // namespace
}  // namespace tidewharf::patch_operation_test
