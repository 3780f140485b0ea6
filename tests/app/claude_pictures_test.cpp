// Pictures that Claude Code hands back through the real program: one that no
// browser can show (a BMP saved from an older prompt) is passed over, whether
// Claude Code replays it during a turn or it lies in a saved conversation
// being opened, and the session goes on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "claude_over_the_wire.hpp"

namespace tidewharf::claude_pictures_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::claude_ends_answer;
using testing_support::claude_opening;
using testing_support::claude_says;
using testing_support::ClaudeOverTheWire;
using testing_support::FakeAgents;
using testing_support::message_of;
using testing_support::read_until_loaded;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

// A one-pixel BMP.
constexpr const char* kBitmap = "Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAATCwAAEwsAAAAAAAAAAAAAAAD/AA==";

// The content of a user message: a text, and a picture of `media_type`.
json text_and_picture(const std::string& text, const std::string& media_type, const std::string& data) {
  return json::array({{{"type", "text"}, {"text", text}},
                      {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", media_type}, {"data", data}}}}});
}

const json kModels = json::array({{{"value", "default"}}});

TEST_F(ClaudeOverTheWire, APictureReplayedThatNoBrowserCanShowIsPassedOver) {
  json scenario = claude_opening(kModels);
  scenario.push_back({{"expect", {{"type", "user"}}}});
  // Claude Code takes the prompt with a picture saved earlier in the
  // conversation: a BMP, and a file that is no picture at all.
  scenario.push_back(claude_says({{"type", "user"},
                                  {"parent_tool_use_id", nullptr},
                                  {"message", {{"role", "user"}, {"content", text_and_picture("look", "image/bmp", kBitmap)}}}},
                                 true));
  scenario.push_back(claude_says({{"type", "user"},
                                  {"uuid", "u2"},
                                  {"parent_tool_use_id", nullptr},
                                  {"message", {{"role", "user"}, {"content", text_and_picture("and", "image/png", "bm90IGEgcGljdHVyZQ==")}}}}));
  scenario.push_back(claude_ends_answer(false));
  scenario.push_back({{"serve", {{"answer_prompts", json::object()}}}});
  open(scenario);
  ASSERT_FALSE(HasFatalFailure());

  const std::string& conversation = session.conversation;
  queue("look");
  // Until the turn has ended, or the session has failed.
  ASSERT_TRUE(follow([&](const json& d) {
    const json& thread = d["threads"][conversation];
    return !thread["error"].is_null() ||
           (thread["is_active"] == false && d["queue"].empty() && !message_of(d, conversation, "u2").empty());
  }));
  EXPECT_EQ(main_thread()["error"], nullptr);
  EXPECT_EQ(session.document["can_relaunch"], false);
  ASSERT_EQ(main_thread()["messages"].size(), 2u);
  EXPECT_EQ(main_thread()["messages"][0]["text"], "look");
  EXPECT_EQ(main_thread()["messages"][0]["images"], json::array());
  EXPECT_EQ(main_thread()["messages"][1]["text"], "and");
  EXPECT_EQ(main_thread()["messages"][1]["images"], json::array());

  // The agent still takes prompts.
  queue("again");
  ASSERT_TRUE(follow([&](const json& d) {
    const json& thread = d["threads"][conversation];
    return d["queue"].empty() && thread["messages"].back()["text"] == "again" && thread["is_active"] == false;
  }));
  EXPECT_EQ(main_thread()["error"], nullptr);
  EXPECT_EQ(fake_failures(), std::vector<json>{});
}

TEST(ClaudePictures, ASavedConversationWithAPictureNoBrowserCanShowOpens) {
  const std::string id = "8b6f3c2e-5a1d-4c8e-9f2a-7d3e1b4c5a6f";
  const std::string session_id = "claude-code/" + id;
  FakeAgents fakes(json::array({{{"serve", {{"claude_sessions", json::array({id})}}}}}));
  const fs::path work = fakes.scratch.path / "work";
  fs::create_directories(work);
  const fs::path file = fakes.scratch.path / "claude" / "projects" / "p" / (id + ".jsonl");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", id}, {"cwd", work.string()},
                              {"message", {{"role", "user"}, {"content", text_and_picture("look", "image/bmp", kBitmap)}}}}
                             .dump()
                      << "\n";
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser tab(port);
  ASSERT_EQ(result_of(tab.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
  json document = whole_document(tab.next(), session_id);
  read_until_loaded(tab, document);
  EXPECT_EQ(document["threads"][id]["error"], nullptr);
  EXPECT_EQ(document["can_relaunch"], false);
  ASSERT_EQ(document["threads"][id]["messages"].size(), 1u);
  EXPECT_EQ(document["threads"][id]["messages"][0]["text"], "look");
  EXPECT_EQ(document["threads"][id]["messages"][0]["images"], json::array());
  EXPECT_EQ(document["title"], "look");
}

}  // namespace
}  // namespace tidewharf::claude_pictures_test
