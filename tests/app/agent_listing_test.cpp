#include "app/agent_listing.hpp"

#include <gtest/gtest.h>

#include "app/session_table.hpp"
#include "session/close_session.hpp"
#include "session/session_document.hpp"

namespace tidewharf::agent_listing_test {
namespace {

using nlohmann::json;

// An open Claude Code session whose document holds `title` and the main
// thread's `cwd` (null for a session still opening its conversation).
std::shared_ptr<Session> open_session_with(const std::string& conversation, const json& title, const json& cwd) {
  auto created = create_session_document(Agent::ClaudeCode, conversation);
  EXPECT_TRUE(created);
  created->document["title"] = title;
  created->document["threads"][conversation]["cwd"] = cwd;
  auto session = share_session(std::move(*created));
  insert_session(session);
  return session;
}

json saved_entry(const std::string& conversation) {
  return json{{"can_delete", true},  {"cwd", "/saved/dir"},          {"open", false},
              {"session_id", "claude-code/" + conversation}, {"title", "Saved title"}, {"updated_at", 42}};
}

class ListOpenSessionsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_table().empty()); }
  void TearDown() override { session_table().clear(); }
};

// The live title and directory win once the session knows them; while it is
// still opening its saved conversation, the saved ones stay in the entry.
TEST_F(ListOpenSessionsTest, OpenSessionReplacesItsSavedEntryKeepingWhatItDoesNotKnowYet) {
  struct Case {
    const char* name;
    json title, cwd;
    json expected_title, expected_cwd;
  };
  const Case cases[] = {
      {"opening", nullptr, nullptr, "Saved title", "/saved/dir"},
      {"opened", "Live title", "/live/dir", "Live title", "/live/dir"},
      {"renamed, directory not yet read", "Live title", nullptr, "Live title", "/saved/dir"},
      {"empty directory", nullptr, "", "Saved title", "/saved/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session_with("abc", c.title, c.cwd);
    json listing = json::array({saved_entry("other"), saved_entry("abc")});
    list_open_sessions(listing);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0], saved_entry("other"));
    EXPECT_EQ(listing[1], json({{"can_delete", true},
                                {"cwd", c.expected_cwd},
                                {"open", true},
                                {"session_id", "claude-code/abc"},
                                {"title", c.expected_title},
                                {"updated_at", 42}}));
    session_table().clear();
  }
}

// A session without a saved counterpart has nothing to fall back on.
TEST_F(ListOpenSessionsTest, OpenSessionWithoutASavedEntryIsAppendedAsItIs) {
  open_session_with("new", nullptr, nullptr);
  json listing = json::array({saved_entry("abc")});
  list_open_sessions(listing);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[1], json({{"can_delete", true},
                              {"cwd", ""},
                              {"open", true},
                              {"session_id", "claude-code/new"},
                              {"title", nullptr},
                              {"updated_at", nullptr}}));
}

}  // namespace
}  // namespace tidewharf::agent_listing_test
