// The user's queue: entries appended in order with fresh ids, the main
// thread's error cleared only while the agent can take messages, unsent
// entries withdrawn, and the unread mark cleared.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "runtime/limits.hpp"
#include "session/queue_entry.hpp"
#include "session_life/mark_read.hpp"
#include "session_life/queue_message.hpp"
#include "queue_fixture.hpp"

namespace tidewharf::queue_message_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Draining empties the browser, so each call returns just the patches that arrived since the
// previous drain. Each patch is moved out of its message, in arrival order, and is itself an array
// of operations.
std::vector<json> patches_of(Browser& browser) {
  std::vector<json> patches;
  for (json& text : browser.drain()) patches.push_back(std::move(text["params"]["patch"]));
  return patches;
}

TEST(QueueMessage, AppendsTheEntryAndClearsTheErrorOnlyWhileTheAgentTakesMessages) {
  // One row for each kind of agent state. Idle and Running are the two in which the error goes
  // away; in the other four the entry is still appended but the error must stay, so a new state
  // kind needs a row here.
  struct Case {
    std::string name;
    StateSpec state;
    bool clears_error;
  };
  const std::vector<Case> cases = {
      {"idle", StateSpec{StateSpec::Idle}, true},        {"running", StateSpec{StateSpec::Running, "t1"}, true},
      {"starting", StateSpec{StateSpec::Starting}, false}, {"stopping", StateSpec{StateSpec::Stopping}, false},
      {"closing", StateSpec{StateSpec::Closing}, false},   {"exited", StateSpec{StateSpec::Exited}, false},
  };
  // The fixed 4 is the version digit of a random UUID and [89ab] its variant digit. regex_match
  // has to cover the whole string, so an id with a prefix or suffix fails too.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed CO_ASSERT leaves this coroutine, not the test, so the remaining states are still
    // tried.
    run_async([&]() -> Task<void> {
      auto session = session_in(Agent::Codex, c.state);
      session->document["threads"]["main"]["error"] = "Earlier failure.";
      // A settings change in flight keeps the entry from being sent here.
      session->pending_operations.emplace(1, pending::SetModel{"other"});
      // The subscriber joins after the error and the pending operation are in place, and the drain
      // then discards whatever joining sent. Without it, patches[0] could be something other than
      // the patch from queue_message.
      Browser browser = Browser::open();
      add_subscriber(*session, browser.connection);
      browser.drain();
      queue_message(*session, "hello", {});
      auto patches = patches_of(browser);
      CO_ASSERT_FALSE(patches.empty());
      const json& patch = patches[0];
      // The append and the clearing must travel in one patch: two operations for "idle", one for
      // "starting". Clearing the error in a patch of its own would fail here.
      CO_ASSERT_EQ(patch.size(), c.clears_error ? 2u : 1u);
      EXPECT_EQ(patch[0]["op"], "add");
      EXPECT_EQ(patch[0]["path"], "/queue/-");
      const json& entry = patch[0]["value"];
      EXPECT_TRUE(std::regex_match(entry["id"].get<std::string>(), uuid_v4)) << entry["id"];
      // The id is copied from the entry under test, so this compares the other fields and also
      // fails on an extra or missing one. No images means an empty array, not an absent key.
      EXPECT_EQ(entry, json({{"id", entry["id"]},
                             {"images", json::array()},
                             {"role", "user"},
                             {"sent", false},
                             {"text", "hello"},
                             {"type", "text"}}));
      if (c.clears_error) {
        EXPECT_EQ(patch[1], json({{"op", "replace"}, {"path", "/threads/main/error"}, {"value", nullptr}}));
      }
      // Checks the session's own document as well as what was sent, so the two cannot drift apart
      // unnoticed.
      EXPECT_EQ(main_error(*session), c.clears_error ? json(nullptr) : json("Earlier failure."));
      co_return;
    });
  }
}

TEST(QueueMessage, KeepsOrderAndIdsAcrossAThousandEntriesAndStoresAnEmptyTextAsNull) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::ClaudeCode, StateSpec{StateSpec::Starting});
    // This message takes index 0, which is why the loop starts at 1: the text of each later entry
    // is then its own index, so queue[999] must hold "999".
    queue_message(*session, "", {Image{"a.png", "data:image/png;base64,"}});
    for (int i = 1; i < 1000; ++i) queue_message(*session, std::to_string(i), {});
    const json& queue = queue_of(*session);
    CO_ASSERT_EQ(queue.size(), 1000u);
    EXPECT_TRUE(queue[0]["text"].is_null());
    EXPECT_EQ(queue[0]["images"], json::array({{{"name", "a.png"}, {"src", "data:image/png;base64,"}}}));
    std::set<std::string> ids;
    for (int i = 1; i < 1000; ++i) EXPECT_EQ(queue[i]["text"], std::to_string(i));
    // A set drops duplicates, so 1000 ids remain only if no two entries share one.
    for (const json& entry : queue) ids.insert(entry["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 1000u);
    co_return;
  });
}

// The bound weighs every entry, sent or not, by its text and by the names
// and data of its images; a message that would take the queue one byte past
// it is refused.
TEST(QueueMessage, HasRoomForAMessageOnlyWithinTheQueuesBound) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Starting});
    // With a bound of 64 MiB, the text below takes 32 MiB and this image 16 MiB plus 30 bytes: 22
    // for the data prefix and 8 for "shot.png". That leaves 16 MiB less 30 bytes, which is
    // 16777186.
    const Image image{"shot.png", "data:image/png;base64," + std::string(program_limit("queue_bytes") / 4, 'A')};
    queue_message(*session, std::string(program_limit("queue_bytes") / 2, 't'), {});
    queue_message(*session, std::nullopt, {image});
    // If sent entries weighed nothing, half the bound would be free again and the refused cases
    // below would fit.
    session->document["queue"][0]["sent"] = true;
    const std::size_t left = program_limit("queue_bytes") - program_limit("queue_bytes") / 2 - image.name.size() - image.src.size();
    struct Case {
      std::string name;
      std::optional<std::string> text;
      std::vector<Image> images;
      bool fits;
    };
    // The refused cases each miss by a single byte. An image named "a" with left - 1 bytes of data
    // weighs exactly left and fits; named "ab" it weighs left + 1. The last case adds up to 2 + 1
    // + (left - 2), again left + 1.
    const std::vector<Case> cases = {
        {"a text that fills the queue", std::string(left, 'x'), {}, true},
        {"a text one byte longer", std::string(left + 1, 'x'), {}, false},
        {"an image that fills the queue", std::nullopt, {Image{"a", std::string(left - 1, 'A')}}, true},
        {"an image whose name takes it past", std::nullopt, {Image{"ab", std::string(left - 1, 'A')}}, false},
        {"a text and an image that together take it past", "xy", {Image{"a", std::string(left - 2, 'A')}}, false},
    };
    const json before = session->document;
    for (const Case& c : cases) {
      auto room = check_queue_room(*session, c.text, c.images);
      EXPECT_EQ(room.ok(), c.fits) << c.name;
      if (!room.ok()) {
        EXPECT_EQ(room.error().display(),
                  "The message does not fit in the session's queue, which holds at most 64 MiB of messages.");
      }
    }
    // Asking for room changes nothing, which also lets the cases share one queue. EXPECT_TRUE
    // keeps a failure from printing two documents of some 48 MiB each.
    EXPECT_TRUE(session->document == before);
    co_return;
  });
}

TEST(UnqueueMessage, WithdrawsOnlyAnUnsentEntry) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Starting});
    const std::string sent = add_entry(*session, "on its way");
    const std::string first = add_entry(*session, "one");
    const std::string second = add_entry(*session, "two");
    // Set directly in the document, since add_entry does not dispatch. The sent entry stays at
    // index 0 throughout, so the removable ones are at 1 and 2.
    session->document["queue"][0]["sent"] = true;
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    browser.drain();

    // The third id is that of a waiting entry without its last character, for example "entry-" for
    // "entry-2", so ids must match whole and not by prefix.
    for (const std::string& untouched : {sent, std::string("no-such-entry"), first.substr(0, first.size() - 1)}) {
      unqueue_message(*session, untouched);
      EXPECT_TRUE(browser.drain().empty()) << untouched;
      EXPECT_EQ(queue_of(*session).size(), 3u);
    }
    unqueue_message(*session, second);
    auto patches = patches_of(browser);
    CO_ASSERT_FALSE(patches.empty());
    // The patch names the entry by its position in the queue, not by its id: the third entry is at
    // index 2.
    EXPECT_EQ(patches[0], json::parse(R"([{"op":"remove","path":"/queue/2"}])"));
    CO_ASSERT_EQ(queue_of(*session).size(), 2u);
    EXPECT_EQ(queue_of(*session)[1]["id"], first);
    // Withdrawing does not send the next entry.
    EXPECT_EQ(queue_of(*session)[1]["sent"], false);
    co_return;
  });
}

TEST(MarkRead, ClearsTheUnreadMarkOnce) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Idle});
    session->document["unread"] = true;
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    browser.drain();
    mark_read(*session);
    // Comparing the whole vector requires exactly one patch with one operation. The second call
    // finds the mark already false and must send subscribers nothing.
    EXPECT_EQ(patches_of(browser), std::vector<json>{json::parse(R"([{"op":"replace","path":"/unread","value":false}])")});
    mark_read(*session);
    EXPECT_TRUE(browser.drain().empty());
    co_return;
  });
}

}  // namespace
}  // namespace tidewharf::queue_message_test
