#include "session/publish_patch.hpp"

#include <gtest/gtest.h>

#include "session/session_document.hpp"
#include "session/thread.hpp"
#include "session_fixture.hpp"

namespace tidewharf {
namespace {

using testing_support::Browser;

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

}  // namespace
}  // namespace tidewharf
