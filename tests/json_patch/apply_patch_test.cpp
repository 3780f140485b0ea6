/*
 * Checks that a list of patch operations either applies whole or leaves the document as it was,
 * down to its serialized text. Most tests go through apply_error, which runs one list through the
 * copying and the moving entry points on equal documents and returns a single outcome text, so one
 * expectation covers both. The failure test combines the list from succeeding_operations with the
 * table from failing_cases, putting each failure at each position, so the rollback has a different
 * amount of work to undo each time. The spare buffer test also compares memory addresses, because
 * equal values alone would not show where a text was stored.
 */
#include "json_patch/apply_patch.hpp"
#include "runtime/limits.hpp"
#include "runtime/spare_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tidewharf::apply_patch_test {
namespace {

// A small document shaped like a session's: a queue of three, a thread with
// a multi-byte text, flags and null settings.
json sample_document() {
  // The first text is 7 characters but 11 bytes long (é takes 2, the wave 4), so a rollback that
  // counted characters instead of bytes would cut it in the wrong place. The null "error" is a
  // present member: it can be removed, and a rollback has to bring it back as null rather than
  // leave it out.
  return json::parse(R"({
    "queue": [{"id": "q0"}, {"id": "q1"}, {"id": "q2"}],
    "threads": {
      "t1": {
        "messages": [
          {"id": "m0", "type": "text", "text": "héllo 🌊"},
          {"id": "m1", "type": "tool", "running": true, "output": null}
        ],
        "error": null
      }
    },
    "title": "old",
    "unread": false
  })");
}

// Turns success into a text that none of the expected error sentences equals, so success and
// failure can be compared as plain strings.
std::string outcome_text(const Result<void>& result) {
  return result.ok() ? std::string("(succeeded)") : result.error().message();
}

// Applies the operations both ways, copying their values and moving them:
// both must leave the same document and end the same way.
std::string apply_error(json& document, const std::vector<PatchOperation>& operations) {
  // Both calls patch in place, so the second document has to be copied before either of them runs.
  json moved_into = document;
  // The moving call may take the values out of its list. It gets a copy, so that the copying call
  // below still sees the full operations.
  std::vector<PatchOperation> given_up = operations;
  const std::string moving = outcome_text(apply_patch_moving_values(moved_into, given_up));
  const std::string copying = outcome_text(apply_patch(document, operations));
  EXPECT_EQ(moving, copying);
  EXPECT_EQ(moved_into, document);
  // Equality in nlohmann::json treats 1 and 1.0 as the same value; the dumped text tells them
  // apart.
  EXPECT_EQ(moved_into.dump(), document.dump());
  return copying;
}

TEST(ApplyPatch, EmptyListSucceedsAndChangesNothing) {
  json document = sample_document();
  ASSERT_TRUE(apply_patch(document, {}).ok());
  EXPECT_EQ(document, sample_document());
}

TEST(ApplyPatch, StandardOperationsTakeEffectInOrder) {
  json document = sample_document();
  // Each path is read against the document as the operations before it left it. The queue grows to
  // first, q0, q1, q2, q3, so "/queue/2" then removes q1 and not q2.
  std::vector<PatchOperation> operations = {
      add_op("/queue/-", {{"id", "q3"}}),
      add_op("/queue/0", {{"id", "first"}}),
      add_op("/title", "new"),
      add_op("/threads/a~1b~0c", json::object()),
      remove_op("/queue/2"),
      replace_op("/threads/t1/messages/1/running", false),
      append_op("/threads/t1/messages/0/text", " wörld"),
      append_op("/threads/t1/messages/0/text", "!"),
      remove_op("/unread"),
  };
  ASSERT_EQ(apply_error(document, operations), "(succeeded)");
  EXPECT_EQ(document["queue"], json::parse(R"([{"id":"first"},{"id":"q0"},{"id":"q2"},{"id":"q3"}])"));
  EXPECT_EQ(document["title"], "new");
  // In a pointer "~1" stands for a slash and "~0" for a tilde, so the token "a~1b~0c" names the
  // single key "a/b~c".
  EXPECT_EQ(document["threads"]["a/b~c"], json::object());
  EXPECT_EQ(document["threads"]["t1"]["messages"][1]["running"], false);
  EXPECT_EQ(document["threads"]["t1"]["messages"][0]["text"], "héllo 🌊 wörld!");
  EXPECT_FALSE(document.contains("unread"));
}

TEST(ApplyPatch, WholeDocumentAddAndReplace) {
  // The empty path names the document itself, where adding and replacing have the same effect.
  for (auto kind : {PatchKind::Add, PatchKind::Replace}) {
    json document = sample_document();
    std::vector<PatchOperation> replace_all = {PatchOperation{kind, "", json{{"fresh", true}}}};
    ASSERT_TRUE(apply_patch(document, replace_all).ok());
    EXPECT_EQ(document, json({{"fresh", true}}));

    document = sample_document();
    // The removal fails after the root has already been swapped, so the rollback has to bring back
    // the entire old document and not just one member.
    replace_all.push_back(remove_op("/missing"));
    EXPECT_EQ(apply_error(document, replace_all), "Remove target does not exist.");
    EXPECT_EQ(document, sample_document());
  }
}

// Every operation below succeeds when applied in this order to the sample
// document; each leaves an inverse of a different shape in the undo log.
std::vector<PatchOperation> succeeding_operations() {
  // Later entries depend on earlier ones: "output" is null until it is replaced by a string that
  // can be appended to, and "/threads/x" must exist before "messages" goes under it. An undo
  // therefore has to run from last to first. The final queue is inserted, q1, q2, q3; putting q0
  // back at index 0 first makes "/queue/1" name the inserted element again, while the opposite
  // order would remove q1.
  return {
      add_op("/queue/-", {{"id", "q3"}}),                           // inverse: remove /queue/3
      add_op("/queue/1", "inserted"),                               // inverse: remove /queue/1
      add_op("/title", "overwritten"),                              // inverse: replace with the old value
      add_op("/threads/x", json::object()),                         // inverse: remove /threads/x
      remove_op("/queue/0"),                                        // inverse: add the old element back
      remove_op("/threads/t1/error"),                               // inverse: add the old member back
      replace_op("/threads/t1/messages/1/running", false),          // inverse: replace with true
      append_op("/threads/t1/messages/0/text", "→ 日本語 ✓"),       // inverse: truncate by bytes
      replace_op("/threads/t1/messages/1/output", "line 1\n"),
      append_op("/threads/t1/messages/1/output", "line 2 ✓\n"),
      append_op("/threads/t1/messages/0/text", "🌊🌊"),             // second truncation of the same string
      add_op("/threads/x/messages", json::array({1, 2})),
  };
}

// An operation that has to fail wherever it is placed among the succeeding ones, with the exact
// message it must give.
struct FailingCase {
  const char* label;
  PatchOperation operation;
  // Null only in the table entry that the failure test completes before use.
  const char* error;
};

// The targets are chosen so that no succeeding operation makes them valid: the queue never holds
// more than five elements, so index 99 stays out of range, and "running" stays a boolean when its
// value changes. The dash names the place after the last element, which can be added to but not
// removed.
std::vector<FailingCase> failing_cases() {
  return {
      {"remove missing member", remove_op("/threads/t1/nope"), "Remove target does not exist."},
      {"remove index past end", remove_op("/queue/99"), "Remove target does not exist."},
      {"remove dash", remove_op("/queue/-"), "Remove target does not exist."},
      {"remove whole document", remove_op(""), "The whole document cannot be removed."},
      {"replace missing member", replace_op("/threads/nope/error", "x"), "Replace target does not exist."},
      {"replace index past end", replace_op("/queue/99", 1), "Replace target does not exist."},
      {"replace leading-zero index", replace_op("/queue/01", 1), "Replace target does not exist."},
      {"append number", append_op("/title", "x"), nullptr},  // value replaced below
      {"append to boolean", append_op("/threads/t1/messages/1/running", "x"),
       "Append target must be an existing string."},
      {"append to null", append_op("/threads/t1/messages/1/signal", "x"),
       "Append target must be an existing string."},
      {"append to missing thread", append_op("/threads/nope/messages/0/text", "x"),
       "Append target must be an existing string."},
      {"add under missing parent", add_op("/threads/nope/error", "x"), "Add target parent does not exist."},
      {"add index past end", add_op("/queue/99", "x"), "Add target index is out of range."},
      {"add non-numeric index", add_op("/queue/x", "x"), "Add target index is not a valid array index."},
      {"add under a scalar", add_op("/threads/t1/messages/0/text/x", 1),
       "Add target parent is not an object or an array."},
      {"add with an invalid pointer", PatchOperation{PatchKind::Add, "threads", 1},
       "The patch path is not a valid JSON pointer."},
  };
}

TEST(ApplyPatch, FailureAtAnyPositionLeavesTheDocumentExactlyAsItWas) {
  auto cases = failing_cases();
  // The entry at index 7 appends to "/title", which is a string at every position, so only the
  // value can make it fail. The builder is given text, hence the number is put in afterwards. The
  // index follows the order of the table: an entry inserted before this one has to shift both
  // subscripts.
  cases[7].operation.value = 5;
  cases[7].error = "Append value must be a string.";
  const auto succeeding = succeeding_operations();
  for (const auto& failing : cases) {
    // The upper bound is included: with twelve succeeding operations there are thirteen positions,
    // from a failure with nothing to undo to one with all twelve to undo.
    for (std::size_t position = 0; position <= succeeding.size(); ++position) {
      std::vector<PatchOperation> operations(succeeding.begin(), succeeding.begin() + position);
      operations.push_back(failing.operation);
      // Operations after the failure are never looked at.
      operations.insert(operations.end(), succeeding.begin() + position, succeeding.end());
      // A fresh document each round keeps one faulty rollback from spoiling the rounds after it.
      json document = sample_document();
      EXPECT_EQ(apply_error(document, operations), failing.error) << failing.label << " at " << position;
      EXPECT_EQ(document, sample_document()) << failing.label << " at " << position;
      EXPECT_EQ(document.dump(), sample_document().dump()) << failing.label << " at " << position;
    }
  }
}

// Backs up the failure test: if an entry of the shared list failed by itself, a failing case
// placed behind it would never be reached.
TEST(ApplyPatch, SucceedingListOfTheTableAppliesWhole) {
  json document = sample_document();
  ASSERT_EQ(apply_error(document, succeeding_operations()), "(succeeded)");
  // The text went in at index 1, behind q0; removing index 0 then took q0 away and moved the text
  // to the front.
  EXPECT_EQ(document["queue"], json::parse(R"(["inserted", {"id":"q1"}, {"id":"q2"}, {"id":"q3"}])"));
  EXPECT_EQ(document["threads"]["t1"]["messages"][0]["text"], "héllo 🌊→ 日本語 ✓🌊🌊");
  EXPECT_EQ(document["threads"]["t1"]["messages"][1]["output"], "line 1\nline 2 ✓\n");
  EXPECT_EQ(document["threads"]["x"], json({{"messages", {1, 2}}}));
  EXPECT_FALSE(document["threads"]["t1"].contains("error"));
}

TEST(ApplyPatch, AppendRollbackCutsMultiByteTextBackToItsExactBytes) {
  json document = {{"text", "naïve ✓"}};
  const std::string before = document["text"];
  // The text grows from 10 bytes to 16, 22 and 25 before the last operation fails, and must come
  // back to 10. The third append leaves invalid UTF-8, on which the dump in apply_error would
  // throw, so those bytes have to be gone once the patch call returns.
  std::vector<PatchOperation> operations = {
      append_op("/text", "日本"),
      append_op("/text", "🌊é"),
      append_op("/text", std::string("\xF0\x9F\x8C", 3)),  // a cut-off sequence, still appended as bytes
      replace_op("/missing", 1),
  };
  EXPECT_EQ(apply_error(document, operations), "Replace target does not exist.");
  EXPECT_EQ(document["text"].get<std::string>(), before);
  EXPECT_EQ(document["text"].get<std::string>().size(), before.size());
}

TEST(ApplyPatch, MixedListOfTheOverviewFailsOnItsRemove) {
  json document = sample_document();
  // The thread holds messages 0 and 1 only, so index 7 misses after two changes have already been
  // made, and both must be taken back.
  std::vector<PatchOperation> operations = {
      replace_op("/title", "changed"),
      append_op("/threads/t1/messages/0/text", "…"),
      remove_op("/threads/t1/messages/7"),
  };
  EXPECT_EQ(apply_error(document, operations), "Remove target does not exist.");
  EXPECT_EQ(document["title"], "old");
  EXPECT_EQ(document["threads"]["t1"]["messages"][0]["text"], "héllo 🌊");
}

TEST(ApplyPatch, ArrayRootAcceptsDashAndIndexTokens) {
  json document = json::array({1});
  // The dash appends 2 to give 1, 2; index 0 then inserts in front and gives 0, 1, 2.
  ASSERT_TRUE(apply_patch(document, std::vector{add_op("/-", 2), add_op("/0", 0)}).ok());
  EXPECT_EQ(document, json::array({0, 1, 2}));
  // The steps give 0, 1, 2, 3 and then 0, 2, 3, where index 5 does not exist. Undoing them puts 1
  // back at index 1 and drops the 3.
  EXPECT_EQ(apply_error(document, std::vector{add_op("/-", 3), remove_op("/1"), remove_op("/5")}),
            "Remove target does not exist.");
  EXPECT_EQ(document, json::array({0, 1, 2}));
}

TEST(ApplyPatch, InvalidInternalPointerStopsTheServer) {
  // The builders end the process on a bad path instead of returning an error; here the leading
  // slash is missing, and below "~2" is no valid escape. That is why the failing table fills in a
  // PatchOperation directly for its invalid pointer.
  EXPECT_DEATH((void)add_op("threads/x", 1), "valid internal JSON pointer");
  EXPECT_DEATH((void)replace_op("/threads/~2", 1), "valid internal JSON pointer");
}

// While a spare buffer is offered, the first long text a patch copies into
// the document goes into its memory, already written, rather than new
// memory; the document holds the same values either way, and a patch that
// fails still leaves it as it was.
TEST(ApplyPatch, ALongTextIsCopiedIntoTheSpareBufferWhenOneIsOffered) {
  // The text is exactly as long as the limit, which must already be enough for it to take the
  // buffer.
  const std::size_t long_bytes = limit_bytes("long_text_bytes");
  const std::string long_text(long_bytes, 'x');
  struct Case {
    std::string name;
    std::vector<PatchOperation> operations;
    std::string changed;  // the pointer of the text that takes the spare buffer's memory
  };
  const std::vector<Case> cases = {
      {"append_to_a_short_text", {append_op("/text", long_text)}, "/text"},
      {"replace_with_a_message", {replace_op("/message", json{{"text", long_text}, {"id", "m"}})}, "/message/text"},
      {"add_in_a_list", {add_op("/list/0", json::array({1, long_text}))}, "/list/0/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json with_spare = {{"text", "start "}, {"message", nullptr}, {"list", json::array()}};
    json without = with_spare;
    // Twice the text's length leaves room for the "start " that precedes the text in the append
    // case.
    std::string line(2 * long_bytes, 'l');
    // Taken before the move, which hands the string's allocation on; afterwards the address is
    // only compared.
    const char* memory = line.data();
    {
      // The block ends the offer before the second document is patched, so that one has to use
      // ordinary memory.
      SpareBufferOffer spare(std::move(line));
      ASSERT_TRUE(apply_patch(with_spare, c.operations).ok());
    }
    ASSERT_TRUE(apply_patch(without, c.operations).ok());
    EXPECT_EQ(with_spare, without);
    // The reference avoids a copy, which would have an address of its own.
    EXPECT_EQ(with_spare[json::json_pointer(c.changed)].get_ref<const std::string&>().data(), memory);
  }

  // One buffer serves one copy; a failed patch is undone all the same.
  json document = {{"a", ""}, {"b", ""}};
  const json before = document;
  {
    SpareBufferOffer spare(std::string(2 * long_bytes, 'l'));
    // Both appends are long enough for the buffer, but only one can have it. The failing removal
    // then has to empty both texts again, whichever memory they use.
    const std::vector<PatchOperation> failing = {append_op("/a", long_text), append_op("/b", long_text),
                                                 remove_op("/missing")};
    EXPECT_FALSE(apply_patch(document, failing).ok());
  }
  EXPECT_EQ(document, before);
}

}  // namespace
}  // namespace tidewharf::apply_patch_test
