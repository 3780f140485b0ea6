// delete_session through dispatch_request, on a runtime: the notifications
// every browser receives, the conversation's files in a temporary Claude
// Code store, and the session of that conversation when one is open.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "agent/claude_store_fixture.hpp"
#include "app/connection_list.hpp"
#include "app/delete_session.hpp"
#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "app/session_table.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "support/run_async.hpp"

namespace tidewharf::delete_session_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// These tests send deletions through dispatch_request, or through delete_session directly, and
// compare the exact notification texts that each browser's queue then holds. A Browser registers
// its connection, so it receives broadcasts as well as answers to itself. The fixture writes the
// transcript into a temporary store, can put an open session into the table, and runs coroutine
// bodies on a runtime. Within such a body, checks made before the first co_await see what
// dispatch_request did before it returned; awaiting a text lets the deletion go on to its outcome.
// The session table and the deletion marks outlive a test, so the fixture clears them.
constexpr const char* kId = "0b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f";
const std::string kSessionId = std::string("claude-code/") + kId;

// The expected texts are compared as whole strings. That works because nlohmann::json writes
// object members in key order, whatever order the initializer lists them in.
std::string deleting(const std::string& session_id) {
  return json{{"jsonrpc", "2.0"}, {"method", "session.deleting"}, {"params", {{"session_id", session_id}}}}.dump();
}
std::string deleted(const std::string& session_id) {
  return json{{"jsonrpc", "2.0"}, {"method", "session.deleted"}, {"params", {{"session_id", session_id}}}}.dump();
}
std::string delete_failed(const std::string& session_id, const std::string& error) {
  return json{{"jsonrpc", "2.0"},
              {"method", "session.delete_failed"},
              {"params", {{"error", error}, {"session_id", session_id}}}}
      .dump();
}
std::string delete_request(const std::string& session_id, bool with_id = true) {
  json request{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}};
  // Without an id the request is a JSON-RPC notification. Deletions report through notifications
  // of their own, so both forms must lead to the same texts.
  if (with_id) request["id"] = 7;
  return request.dump();
}

// One browser connection registered in the connection list.
struct Browser {
  ClientConnection connection;
  QueueReceiver<SharedText> outgoing;

  // Delegates so that the one pair from open_client_connection can be split: connection and its
  // receiving end have to come from the same call.
  Browser() : Browser(open_client_connection()) {}
  explicit Browser(std::pair<ClientConnection, QueueReceiver<SharedText>> opened)
      : connection(std::move(opened.first)), outgoing(std::move(opened.second)) {
    register_connection(connection);
  }
  // Takes the connection out of the list before the members go, so that a later broadcast, perhaps
  // in the next loop round of a test, does not count this browser.
  ~Browser() { unregister_connection(connection); }

  // Empties the queue without waiting. A second call therefore returns only what arrived since the
  // first, and an empty result means that nothing is there now, not that nothing will come.
  std::vector<std::string> queued() {
    std::vector<std::string> texts;
    while (auto text = outgoing.try_receive()) texts.push_back(**text);
    return texts;
  }
  // Suspends until a text arrives, which gives the deletion its chance to run. A text that never
  // comes leaves the test waiting here.
  Task<std::string> next() { co_return ** co_await outgoing.receive(); }

  // Every text up to and including the deletion's outcome.
  Task<std::vector<std::string>> until_outcome() {
    std::vector<std::string> texts;
    do {
      texts.push_back(co_await next());
    } while (texts.back().find("session.delete") == std::string::npos ||
             texts.back().find("session.deleting") != std::string::npos);
    co_return texts;
  }
};

class DeleteSessionTest : public testing_support::ClaudeStoreTest {
 protected:
  void TearDown() override {
    session_table().clear();
    deleting_sessions().clear();
    ClaudeStoreTest::TearDown();
  }

  fs::path transcript() {
    // The file name is the conversation ID plus ".jsonl"; that is how the deletion of kSessionId
    // finds this file in the project's directory.
    return write_transcript(project("p") / (std::string(kId) + ".jsonl"), {json{{"cwd", "/w"}}});
  }

  // An open session of the conversation in the table, watched by `watcher`.
  static void open_session(const ClientConnection& watcher) {
    // This handle is gone when the function returns. A test that kept one of its own would put off
    // the ended notification, which is sent when the last handle is let go.
    auto session = share_session(*create_session_document(Agent::ClaudeCode, kId));
    add_subscriber(*session, watcher);
    insert_session(session);
  }

  // The closure of a lambda coroutine must outlive the coroutine, because its captures live in the
  // closure. Here `body`, a parameter of run, keeps it alive while it is awaited.
  template <class F>
  void run(F body) {
    testing_support::run_async([&]() -> Task<void> {
      co_await body();
      release_shutdown_watch();
    });
  }
};

TEST_F(DeleteSessionTest, EveryBrowserHearsTheDeletionBeginAndEnd) {
  const fs::path file = transcript();
  // Without its extension the transcript's path names a directory beside it, called by the
  // conversation ID alone. The deletion has to remove both.
  fs::create_directories(fs::path(file).replace_extension());
  run([&]() -> Task<void> {
    Browser requester, other;
    dispatch_request(requester.connection, delete_request(kSessionId));
    EXPECT_TRUE(is_being_deleted(Agent::ClaudeCode, kId));
    EXPECT_EQ(requester.queued(), std::vector<std::string>{deleting(kSessionId)});
    EXPECT_EQ(other.queued(), std::vector<std::string>{deleting(kSessionId)});

    // Only now does this body suspend. The requester's queue, emptied above, must then hold the
    // same single text, which shows that id 7 got no reply.
    EXPECT_EQ(co_await other.next(), deleted(kSessionId));
    // The request itself is never answered.
    EXPECT_EQ(requester.queued(), std::vector<std::string>{deleted(kSessionId)});
    EXPECT_FALSE(is_being_deleted(Agent::ClaudeCode, kId));
  });
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(fs::path(file).replace_extension()));
}

TEST_F(DeleteSessionTest, FailuresReachEveryBrowserWithTheirText) {
  struct Case {
    std::string session_id;
    std::string error;
  };
  // Both ids split into an agent and a conversation ID, so the deletion is announced to everyone
  // before it fails. "not-a-uuid" is refused only afterwards, for its 10 characters.
  const std::vector<Case> cases = {
      {kSessionId, "The saved Claude Code conversation was not found."},
      {"claude-code/not-a-uuid",
       "Invalid Claude Code conversation ID.: The UUID has 10 characters; it needs 32, or 36 with hyphens, 38 "
       "in braces or 45 as a URN."},
  };
  project("p");  // a store without this conversation
  for (const Case& c : cases) {
    run([&]() -> Task<void> {
      Browser requester, other;
      dispatch_request(requester.connection, delete_request(c.session_id, /*with_id=*/false));
      EXPECT_EQ(co_await other.next(), deleting(c.session_id));
      EXPECT_EQ(co_await other.next(), delete_failed(c.session_id, c.error)) << c.session_id;
      EXPECT_EQ(requester.queued(),
                (std::vector<std::string>{deleting(c.session_id), delete_failed(c.session_id, c.error)}));
      // A failure has to take the mark away too, or the conversation's session methods would go on
      // being refused.
      EXPECT_TRUE(deleting_sessions().empty());
    });
  }
}

TEST_F(DeleteSessionTest, IdsThatDoNotParseFailForTheSenderAlone) {
  struct Case {
    std::string request;
    std::string reply;
  };
  // Missing params, a numeric session_id and params that are an array are all reported with an
  // empty session ID. "codex/" has an agent but no conversation, and "copilot/x" names an
  // unsupported agent; these two come back as they were sent.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"delete_session"})",
       delete_failed("", "The session ID must contain an agent ID and a conversation ID.")},
      {R"({"jsonrpc":"2.0","method":"delete_session","params":{"session_id":5}})",
       delete_failed("", "The session ID must contain an agent ID and a conversation ID.")},
      {R"({"jsonrpc":"2.0","id":1,"method":"delete_session","params":[1]})",
       delete_failed("", "The session ID must contain an agent ID and a conversation ID.")},
      {delete_request("codex/"), delete_failed("codex/", "The conversation ID must be nonempty.")},
      {delete_request("copilot/x"), delete_failed("copilot/x", "Only Codex and Claude Code are supported.")},
  };
  for (const Case& c : cases) {
    Browser sender, other;
    // No runtime is needed: these requests are refused before dispatch_request returns, with no
    // "session.deleting" first and no mark set.
    dispatch_request(sender.connection, c.request);
    EXPECT_EQ(sender.queued(), std::vector<std::string>{c.reply}) << c.request;
    EXPECT_TRUE(other.queued().empty()) << c.request;
    EXPECT_TRUE(deleting_sessions().empty()) << c.request;
  }
}

// Bytes that are not UTF-8 in a session id become U+FFFD in the
// notifications instead of ending the connection's task with a throw.
TEST_F(DeleteSessionTest, IdsThatAreNotUtf8AreWrittenWithReplacements) {
  const std::string broken = "copilot/\xff\xfe";
  const std::string shown = "copilot/\xef\xbf\xbd\xef\xbf\xbd";
  Browser sender;
  // Called directly because dispatch_request would refuse a message with these bytes as invalid
  // JSON. The two bad bytes give two replacement characters; the lone lead byte \xc3 below gives
  // one.
  delete_session(sender.connection, broken);
  EXPECT_EQ(sender.queued(), std::vector<std::string>{delete_failed(shown, "Only Codex and Claude Code are supported.")});
  EXPECT_EQ(deleting_notification_text("claude-code/\xc3"), deleting("claude-code/\xef\xbf\xbd"));
}

TEST_F(DeleteSessionTest, WhileTheDeletionRunsTheConversationIsLeftAlone) {
  transcript();
  run([&]() -> Task<void> {
    Browser requester, other;
    dispatch_request(requester.connection, delete_request(kSessionId));

    // A browser that connects now hears of the deletion first.
    auto [late, late_queue] = open_client_connection();
    // This connection is not in the connection list, so the text can only come from
    // announce_deletions and not from the broadcast above.
    announce_deletions(late);
    EXPECT_EQ(**late_queue.try_receive(), deleting(kSessionId));

    // A second request only repeats the news to its sender.
    dispatch_request(other.connection, delete_request(kSessionId));
    // The first text is the broadcast of the requester's deletion, the second the answer to this
    // browser's own request. The requester still has one, and one mark is held.
    EXPECT_EQ(other.queued(), (std::vector<std::string>{deleting(kSessionId), deleting(kSessionId)}));
    EXPECT_EQ(requester.queued(), std::vector<std::string>{deleting(kSessionId)});
    EXPECT_EQ(deleting_sessions().size(), 1u);

    // Its session methods are refused.
    for (const char* method : {"session.read_file", "session.stop", "session.queue_message"}) {
      json request{{"jsonrpc", "2.0"}, {"id", 3}, {"method", method}, {"params", {{"session_id", kSessionId}}}};
      dispatch_request(other.connection, request.dump());
    }
    const std::string refused =
        R"({"error":{"code":-32000,"message":"The session is being deleted."},"id":3,"jsonrpc":"2.0"})";
    EXPECT_EQ(other.queued(), (std::vector<std::string>{refused, refused, refused}));

    EXPECT_EQ(co_await requester.next(), deleted(kSessionId));
    // Two requests, one deletion: the outcome is heard once.
    EXPECT_EQ(other.queued(), std::vector<std::string>{deleted(kSessionId)});
  });
}

TEST_F(DeleteSessionTest, AnOpenSessionIsClosedAndItsEntryRemoved) {
  const fs::path file = transcript();
  run([&]() -> Task<void> {
    Browser watcher;
    open_session(watcher.connection);
    watcher.queued();  // the document as it was
    dispatch_request(watcher.connection, delete_request(kSessionId));
    // Closing a watched session may put other texts between the beginning and the outcome, so only
    // the first and the last are compared.
    auto texts = co_await watcher.until_outcome();
    EXPECT_EQ(texts.front(), deleting(kSessionId));
    EXPECT_EQ(texts.back(), deleted(kSessionId));
    EXPECT_TRUE(session_table().empty());
    // The deletion held the last handle: letting it go ends the tab.
    EXPECT_EQ(co_await watcher.next(), ended_notification_text(kSessionId));
  });
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(DeleteSessionTest, AWatchedSessionWhoseDeletionFailedShowsWhy) {
  project("p");
  run([&]() -> Task<void> {
    Browser watcher;
    open_session(watcher.connection);
    dispatch_request(watcher.connection, delete_request(kSessionId));
    const std::string error = "The saved Claude Code conversation was not found.";
    auto texts = co_await watcher.until_outcome();
    EXPECT_EQ(texts.back(), delete_failed(kSessionId, error));
    // The failed deletion must leave the session in place: no ended notification goes out and the
    // table still finds it.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), ended_notification_text(kSessionId)), 0);

    auto session = find_session(kSessionId);
    EXPECT_TRUE(session) << session.error().display();
    // A plain if, since the ASSERT macros return from the function, which a coroutine does not
    // allow.
    if (session) {
      // Threads are keyed by the conversation ID alone, without the agent's prefix.
      EXPECT_EQ((*session)->document["threads"][kId]["error"], error);
    }
  });
}

}  // namespace
}  // namespace tidewharf::delete_session_test
