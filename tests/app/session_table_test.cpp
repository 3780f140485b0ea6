/*
 * Exercises the table that maps IDs of the form "agent/conversation" to running sessions, from
 * insertion to removal. An open entry is found by its ID; once marked as closing it is reachable
 * just through the future that completes when the close ends, and shutdown takes out whatever is
 * left. Entries are matched to a session by identity, not by equal contents. The table is shared
 * by the tests of a thread, so the fixture checks and clears it, while the last test, which runs a
 * real close in a coroutine, relies on that close to empty it.
 */
#include "app/session_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <vector>

#include "session/close_session.hpp"
#include "session/session_document.hpp"
#include "support/run_async.hpp"

namespace tidewharf::session_table_test {
namespace {

using Clock = std::chrono::steady_clock;

// Sets just the two fields that make up the ID; the rest of the session keeps its defaults.
std::shared_ptr<Session> make_session(Agent agent, std::string conversation_id) {
  auto session = std::make_shared<Session>();
  session->agent = agent;
  session->conversation_id = std::move(conversation_id);
  return session;
}

// The table is the thread's own: every test starts and ends with it empty.
class SessionTableTest : public testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so an entry left by an earlier test is reported
  // here instead of upsetting the indexes used later.
  void SetUp() override { ASSERT_TRUE(session_table().empty()); }
  void TearDown() override { session_table().clear(); }

  // Puts an entry into the closing state by hand, without running a close, so a test can hold it
  // there. The session must have one entry at most, because the future is moved into the first
  // match.
  static void start_closing(const Session& session, SharedFuture<Done> closed) {
    for (SessionEntry& entry : session_table()) {
      if (entry.session.get() == &session) {
        entry.state = entry_state::Closing{std::move(closed)};
        entry.idle_deadline.reset();
      }
    }
  }
};

// The table's entry at `index`, in the order the entries were added.
SessionEntry& entry_at(std::size_t index) { return *std::next(session_table().begin(), static_cast<std::ptrdiff_t>(index)); }

// Success yields "found", which equals none of the expected messages, so an unexpected hit shows
// up as an ordinary mismatch.
std::string failure_of(std::string_view id) {
  auto found = find_session(id);
  return found ? "found" : found.error().display();
}

TEST_F(SessionTableTest, FindsOpenSessionsByTheirExactId) {
  // This conversation ID contains a slash itself, so "codex/abc/def" must split at the first slash
  // alone. The other agent's "abc" is a prefix of it, which would expose a lookup that ignored the
  // agent or accepted partial matches.
  auto codex = make_session(Agent::Codex, "abc/def");
  auto claude = make_session(Agent::ClaudeCode, "abc");
  insert_session(codex);
  insert_session(claude);

  auto found = find_session("codex/abc/def");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), codex.get());
  found = find_session("claude-code/abc");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), claude.get());

  // The first four are well formed but differ from an open ID by a missing part, a trailing slash
  // or the agent. The others fail while being parsed, and so give their own reason instead of "not
  // open".
  const std::pair<const char*, const char*> misses[] = {
      {"codex/abc", "The session is not open."},
      {"codex/abc/de", "The session is not open."},
      {"codex/abc/def/", "The session is not open."},
      {"claude-code/abc/def", "The session is not open."},
      {"codex", "The session ID must contain an agent ID and a conversation ID."},
      {"codex/", "The conversation ID must be nonempty."},
      {"Codex/abc/def", "Only Codex and Claude Code are supported."},
      {"copilot/abc", "Only Codex and Claude Code are supported."},
  };
  for (const auto& [id, failure] : misses) EXPECT_EQ(failure_of(id), failure) << id;
}

TEST_F(SessionTableTest, ClosingSessionsAreFoundOnlyThroughTheirClosingFuture) {
  auto closing = make_session(Agent::Codex, "a");
  auto open = make_session(Agent::Codex, "b");
  insert_session(closing);
  insert_session(open);
  // Never completed in this test, so the entry stays closing until it is removed by hand.
  SharedPromise<Done> closed;
  start_closing(*closing, closed.future());

  // The message is the same as for a session that was never there; a caller who needs to wait for
  // the close must ask for the closing future.
  EXPECT_EQ(failure_of("codex/a"), "The session is not open.");
  auto future = find_closing_future("codex/a");
  ASSERT_TRUE(future);
  // same_as compares the shared state behind the handles, so waiting on the returned future is
  // waiting on this very close.
  EXPECT_TRUE(future->same_as(closed.future()));

  EXPECT_TRUE(find_session("codex/b"));
  EXPECT_FALSE(find_closing_future("codex/b"));
  EXPECT_FALSE(find_closing_future("codex/c"));
  // Not parsed: an id no session can have simply finds nothing.
  EXPECT_FALSE(find_closing_future("nonsense"));

  // Once the close has removed the entry, nothing is found any more.
  remove_session_entries(*closing);
  EXPECT_FALSE(find_closing_future("codex/a"));
  EXPECT_EQ(failure_of("codex/a"), "The session is not open.");
}

TEST_F(SessionTableTest, IdleDeadlinesAndRemovalTouchOnlyThatSession) {
  // The first and third sessions share the ID "codex/1", and the second sits between them, so a
  // change that matched by ID or hit a neighbour would be noticed.
  auto first = make_session(Agent::Codex, "1");
  auto second = make_session(Agent::Codex, "2");
  // An equal record is still another session.
  auto twin = make_session(Agent::Codex, "1");
  insert_session(first);
  insert_session(second);
  insert_session(twin);

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  set_idle_deadline(*second, deadline);
  EXPECT_FALSE(entry_at(0).idle_deadline);
  EXPECT_EQ(entry_at(1).idle_deadline, deadline);
  EXPECT_FALSE(entry_at(2).idle_deadline);
  clear_idle_deadline(*second);
  EXPECT_FALSE(entry_at(1).idle_deadline);

  // The weak handle observes the session without keeping it alive. After the reset the table's
  // entry is its sole owner.
  std::weak_ptr<Session> released = first;
  first.reset();
  // The argument refers to an object owned by the very entry being removed, so the reference is
  // dead once that entry is gone.
  remove_session_entries(*entry_at(0).session);
  EXPECT_TRUE(released.expired()) << "the table held the last handle";
  ASSERT_EQ(session_table().size(), 2u);
  EXPECT_EQ(entry_at(0).session, second);
  EXPECT_EQ(entry_at(1).session, twin);
  // The ID still resolves, now to the twin, which shows that removal went by identity.
  auto found = find_session("codex/1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), twin.get());
}

TEST_F(SessionTableTest, ShutdownTakesEveryEntryInOrder) {
  auto open = make_session(Agent::ClaudeCode, "open");
  auto closing = make_session(Agent::Codex, "closing");
  insert_session(open);
  insert_session(closing);
  SharedPromise<Done> closed;
  start_closing(*closing, closed.future());

  // The entries leave the table with their state intact, so the caller can close the open ones and
  // wait for those already closing.
  std::vector<SessionEntry> taken = take_session_entries();
  EXPECT_TRUE(session_table().empty());
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].session, open);
  EXPECT_TRUE(std::holds_alternative<entry_state::Open>(taken[0].state));
  EXPECT_EQ(taken[1].session, closing);
  ASSERT_TRUE(std::holds_alternative<entry_state::Closing>(taken[1].state));
  EXPECT_TRUE(std::get<entry_state::Closing>(taken[1].state).closed.same_as(closed.future()));
  // The session is still alive in the taken vector, but lookups go through the table alone.
  EXPECT_EQ(failure_of("claude-code/open"), "The session is not open.");
}

}  // namespace
}  // namespace tidewharf::session_table_test

namespace tidewharf::session_table_test {
namespace {

using Clock = std::chrono::steady_clock;

// Closing an idle session: only the idle close whose deadline the entry still
// holds may begin it, and only while nobody subscribes.
TEST(StartClosingSession, OnlyTheCurrentDeadlineClosesAnUnwatchedSession) {
  testing_support::run_async([]() -> Task<void> {
    auto session = share_session(*create_session_document(Agent::Codex, "abc"));
    insert_session(session);
    const auto deadline = Clock::now();
    set_idle_deadline(*session, deadline);

    // A deadline other than the one held, as an outdated idle close would bring, is refused, even
    // by one second.
    EXPECT_FALSE(start_closing_session(session, deadline + std::chrono::seconds(1)));
    auto [watcher, outgoing] = open_client_connection();
    session->subscribers.push_back(watcher);
    // Now the deadline matches, but a subscriber is present. Both refusals must leave the entry
    // open with its deadline, or the same call could not succeed once the subscriber is gone.
    EXPECT_FALSE(start_closing_session(session, deadline));
    session->subscribers.clear();

    auto closing = start_closing_session(session, deadline);
    EXPECT_TRUE(closing);
    // The ASSERT macros return with a plain return, which a coroutine does not allow, so the check
    // is an EXPECT followed by co_return.
    if (!closing) co_return;
    EXPECT_EQ(failure_of("codex/abc"), "The session is not open.");
    EXPECT_FALSE(start_closing_session(session, deadline));  // closing, or closed already

    std::weak_ptr<Session> weak = session;
    // The test gives up its own handle before waiting, so the expiry checked below also shows that
    // neither the finished close nor its future, still in scope, keeps the session alive.
    session.reset();
    co_await closing->wait();
    EXPECT_TRUE(session_table().empty());
    EXPECT_TRUE(weak.expired());  // the table held the last handle
  });
}

}  // namespace
}  // namespace tidewharf::session_table_test
