#pragma once
// A Claude Code session record as the server shares it, with browsers
// subscribed, that agent messages are handed to one at a time through
// handle_agent_message; each browser's `session.patch` lists are collected.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/handle_agent_message.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session/status_flags.hpp"
#include "support/run_async.hpp"

namespace tidewharf::testing_support {

inline constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct PatchBrowser {
  ClientConnection connection;
  QueueReceiver<SharedText> inbox;

  // The `patch` of every notification received since the last call.
  std::vector<nlohmann::json> patches() {
    std::vector<nlohmann::json> lists;
    while (auto text = inbox.try_receive()) lists.push_back(nlohmann::json::parse(**text)["params"]["patch"]);
    return lists;
  }
};

struct TranslationHarness {
  // A Claude Code session whose conversation is open and whose turn runs,
  // with `browser_count` subscribers that have received the document.
  void open_session(Agent agent = Agent::ClaudeCode, std::size_t browser_count = 1) {
    auto created = create_session_document(agent, kConversation);
    ASSERT_TRUE(created.ok());
    session = share_session(std::move(created).value());
    browsers.clear();
    session->agent_state = agent_state::Running{};
    ASSERT_TRUE(publish_patch(*session, {replace_op("/is_loading", false), replace_op("/is_loading_threads", false)}).ok());
    ASSERT_TRUE(refresh_status_flags(*session).ok());
    for (std::size_t i = 0; i < browser_count; ++i) {
      auto [connection, inbox] = open_client_connection();
      add_subscriber(*session, connection);
      browsers.push_back(PatchBrowser{std::move(connection), std::move(inbox)});
      browsers.back().patches();
    }
  }

  // Handles `message` on a runtime of its own, until the texts of its
  // patches have gone out: a large one is written on the blocking pool.
  AgentAnswer handle(nlohmann::json message) {
    auto answer = run_async([&]() -> Task<AgentAnswer> {
      AgentAnswer handled = co_await handle_agent_message(session, message);
      co_await session->outbox->sent();
      co_return handled;
    });
    return answer;
  }

  // What the first browser saw for one message.
  std::vector<nlohmann::json> patches_of(nlohmann::json message) {
    auto answer = handle(std::move(message));
    EXPECT_FALSE(answer.is_error) << answer.value.dump();
    return browsers.at(0).patches();
  }

  nlohmann::json& main_thread() { return session->document["threads"][kConversation]; }
  nlohmann::json& messages() { return main_thread()["messages"]; }
  std::string thread() const { return std::string("/threads/") + kConversation; }

  std::shared_ptr<Session> session;
  std::vector<PatchBrowser> browsers;
};

class TranslationTest : public ::testing::Test, public TranslationHarness {};

}  // namespace tidewharf::testing_support
