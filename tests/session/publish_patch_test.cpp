#include "session/publish_patch.hpp"

#include <gtest/gtest.h>

#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"
#include "session/session_document.hpp"
#include "session/thread.hpp"
#include "session_fixture.hpp"
#include "support/run_async.hpp"

namespace tidewharf::publish_patch_test {
namespace {

using testing_support::Browser;
using testing_support::run_async;

Session codex_session() {
  auto session = create_session_document(Agent::Codex, "t1");
  EXPECT_TRUE(session.ok());
  return std::move(session).value();
}

TEST(PublishPatch, ReachesOpenSubscribersOnceAndSkipsClosedOnes) {
  Session session = codex_session();
  Browser open = Browser::open();
  Browser gone = Browser::open();
  add_subscriber(session, open.connection);
  add_subscriber(session, gone.connection);
  open.drain_texts();
  gone.inbox.close();

  ASSERT_TRUE(publish_patch(session, {replace_op("/title", "Fix the build")}).ok());
  EXPECT_EQ(open.drain_texts(), std::vector<std::string>{
                              R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":[{"op":"replace",)"
                              R"("path":"/title","value":"Fix the build"}],"session_id":"codex/t1"}})"});
  EXPECT_EQ(session.subscribers.size(), 2u);
  EXPECT_EQ(session.document["title"], "Fix the build");
}

TEST(PublishPatch, FailedListSendsNothingAndLeavesTheDocument) {
  Session session = codex_session();
  Browser browser = Browser::open();
  add_subscriber(session, browser.connection);
  browser.drain_texts();
  const json before = session.document;

  auto outcome = publish_patch(session, {replace_op("/title", "changed"), remove_op("/no_such_key")});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "Remove target does not exist.");
  EXPECT_EQ(session.document, before);
  EXPECT_TRUE(browser.drain_texts().empty());

  // Without subscribers the document still changes.
  Session lonely = codex_session();
  ASSERT_TRUE(publish_patch(lonely, {replace_op("/unread", true)}).ok());
  EXPECT_EQ(lonely.document["unread"], true);
}

TEST(PublishPatch, SubscribingTwiceSendsTheWholeDocumentTwiceAndListsTheConnectionOnce) {
  Session session = codex_session();
  Browser browser = Browser::open();
  add_subscriber(session, browser.connection);
  add_subscriber(session, browser.connection);
  EXPECT_EQ(session.subscribers.size(), 1u);
  auto texts = browser.drain_texts();
  ASSERT_EQ(texts.size(), 2u);
  json first = json::parse(texts[0]);
  EXPECT_EQ(first["params"]["patch"], json::array({{{"op", "replace"}, {"path", ""}, {"value", session.document}}}));
  EXPECT_EQ(texts[0], texts[1]);

  EXPECT_EQ(ended_notification_text("codex/t1"),
            R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":null,"session_id":"codex/t1"}})");
}

// A browser subscribed to `session`, past the whole document it was sent.
Browser subscribed_browser(Session& session) {
  Browser browser = Browser::open();
  add_subscriber(session, browser.connection);
  browser.drain_texts();
  return browser;
}

// The operations of each text a browser was sent, in order.
std::vector<json> patches_of(std::vector<std::string> texts) {
  std::vector<json> patches;
  for (const std::string& text : texts) patches.push_back(json::parse(text)["params"]["patch"]);
  return patches;
}

TEST(PublishPatch, ALargePatchIsWrittenAwayAndTheTextsAfterItKeepTheirPlace) {
  run_async([]() -> Task<void> {
    Session session = codex_session();
    Browser early = subscribed_browser(session);
    Browser leaving = subscribed_browser(session);

    const std::string long_title(limit_bytes("long_text_bytes"), 'L');
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", long_title)}).ok());
    EXPECT_TRUE(publish_patch(session, {replace_op("/unread", true)}).ok());
    // The document is current at once; nothing has gone out yet, the small
    // patch waiting behind the large one whose text is being written.
    EXPECT_EQ(session.document["title"], long_title);
    EXPECT_EQ(session.document["unread"], true);
    EXPECT_TRUE(early.drain_texts().empty());
    remove_subscriber(session, leaving.connection);
    // A browser that subscribes now has both in its document, and is sent
    // neither again.
    Browser late = Browser::open();
    add_subscriber(session, late.connection);
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", "short")}).ok());

    co_await session.outbox->sent();
    auto replace = [](const char* path, const json& value) {
      return json::array({{{"op", "replace"}, {"path", path}, {"value", value}}});
    };
    EXPECT_EQ(patches_of(early.drain_texts()),
              (std::vector<json>{replace("/title", long_title), replace("/unread", true), replace("/title", "short")}));
    std::vector<json> seen_late = patches_of(late.drain_texts());
    EXPECT_EQ(seen_late.size(), 2u);
    if (seen_late.size() == 2) {
      EXPECT_EQ(seen_late[0][0]["value"]["title"], long_title);
      EXPECT_EQ(seen_late[0][0]["value"]["unread"], true);
      EXPECT_EQ(seen_late[1], replace("/title", "short"));
    }
    EXPECT_TRUE(leaving.drain_texts().empty());
  });
}

// Many values, each short, make a long text as one does: such a patch is
// written away too, and still goes out whole.
TEST(PublishPatch, APatchLongOnlyAllTogetherIsWrittenAway) {
  run_async([]() -> Task<void> {
    Session session = codex_session();
    Browser browser = subscribed_browser(session);
    const std::string part(limit_bytes("long_text_bytes") * 6 / 10, 'p');
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", part), replace_op("/title", part + "q")}).ok());
    EXPECT_TRUE(browser.drain_texts().empty());
    co_await session.outbox->sent();
    const std::vector<json> patches = patches_of(browser.drain_texts());
    EXPECT_EQ(patches.size(), 1u);
    if (patches.size() == 1) {
      EXPECT_EQ(patches[0][1]["value"], part + "q");
    }
  });
}

// A reply waits behind the patches before it, and still goes to a browser
// that leaves the session meanwhile: no whole document stands in for it.
TEST(PublishPatch, AReplyBehindALargePatchReachesABrowserThatLeft) {
  run_async([]() -> Task<void> {
    Session session = codex_session();
    Browser browser = subscribed_browser(session);
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", std::string(limit_bytes("long_text_bytes"), 'L'))}).ok());
    session.outbox->deliver_reply(std::make_shared<const std::string>("the reply"), browser.connection);
    remove_subscriber(session, browser.connection);
    co_await session.outbox->sent();
    EXPECT_EQ(browser.drain_texts(), std::vector<std::string>{"the reply"});
  });
}

// A browser that subscribes again while a large patch is being written is
// sent the whole document in its place: the replies that waited for that
// patch follow the document, and its small patches and replies after it go
// in the order they were made.
TEST(PublishPatch, RepliesWaitingForALargePatchFollowTheDocumentOfASubscribeAgain) {
  run_async([]() -> Task<void> {
    Session session = codex_session();
    Browser browser = subscribed_browser(session);
    const std::string long_title(limit_bytes("long_text_bytes"), 'L');
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", long_title)}).ok());
    session.outbox->deliver_reply(std::make_shared<const std::string>("reply one"), browser.connection);
    add_subscriber(session, browser.connection);
    EXPECT_TRUE(publish_patch(session, {replace_op("/unread", true)}).ok());
    session.outbox->deliver_reply(std::make_shared<const std::string>("reply two"), browser.connection);
    co_await session.outbox->sent();

    std::vector<std::string> texts = browser.drain_texts();
    EXPECT_EQ(texts.size(), 4u);
    if (texts.size() != 4) co_return;
    // What a text holds at `pointer`; null for a text that is no patch.
    auto member = [](const std::string& text, const char* pointer) {
      const json parsed = json::parse(text, nullptr, false);
      const json::json_pointer at(pointer);
      return parsed.contains(at) ? parsed.at(at) : json();
    };
    EXPECT_EQ(member(texts[0], "/params/patch/0/path"), "") << texts[0].substr(0, 200);
    EXPECT_EQ(member(texts[0], "/params/patch/0/value/title"), long_title);
    EXPECT_EQ(texts[1], "reply one");
    EXPECT_EQ(member(texts[2], "/params/patch"), json::array({{{"op", "replace"}, {"path", "/unread"}, {"value", true}}}));
    EXPECT_EQ(texts[3], "reply two");
  });
}

// The same when the browser subscribes again while a large document is being
// written for another subscriber and it joins that document: its reply that
// waited for the large patch before follows the document.
TEST(PublishPatch, RepliesWaitingForALargePatchFollowADocumentJoinedBySubscribingAgain) {
  run_async([]() -> Task<void> {
    Session session = codex_session();
    Browser browser = subscribed_browser(session);
    const std::string long_title(limit_bytes("long_text_bytes"), 'L');
    EXPECT_TRUE(publish_patch(session, {replace_op("/title", long_title)}).ok());
    session.outbox->deliver_reply(std::make_shared<const std::string>("reply one"), browser.connection);
    Browser newcomer = Browser::open();
    add_subscriber(session, newcomer.connection);
    add_subscriber(session, browser.connection);
    co_await session.outbox->sent();

    const std::vector<std::string> texts = browser.drain_texts();
    EXPECT_EQ(texts.size(), 2u);
    if (texts.size() != 2) co_return;
    const json document = json::parse(texts[0], nullptr, false);
    EXPECT_EQ(document.value(json::json_pointer("/params/patch/0/path"), json()), "") << texts[0].substr(0, 200);
    EXPECT_EQ(document.value(json::json_pointer("/params/patch/0/value/title"), json()), long_title);
    EXPECT_EQ(texts[1], "reply one");
    // One text of the document went to both.
    EXPECT_EQ(newcomer.drain_texts(), std::vector<std::string>{texts[0]});
  });
}

}  // namespace
}  // namespace tidewharf::publish_patch_test
