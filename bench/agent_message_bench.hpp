#pragma once
// The set-up that the translation benchmarks share: a session in the middle
// of a turn, watched by three browsers, and the loop that hands it one agent
// message per iteration and empties the browsers' queues.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/handle_agent_message.hpp"
#include "runtime/runtime.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"

namespace tidewharf::bench {

inline constexpr const char* kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A new session of `agent` in `state`. Its document is already unread, so
// that no read-mark change joins the patch being measured.
inline Session session_in_turn(Agent agent, AgentState state) {
  Session session = std::move(create_session_document(agent, kConversation)).value();
  session.agent_state = std::move(state);
  session.document["unread"] = true;
  return session;
}

// The main thread's messages of a session made by session_in_turn.
inline nlohmann::json& main_messages(Session& session) {
  return session.document["threads"][kConversation]["messages"];
}

// Hands `message` to handle_agent_message once per iteration, with three
// browsers subscribed whose queues are read empty each time.
inline void measure_agent_message(benchmark::State& state, Session session, const nlohmann::json& message) {
  auto shared = share_session(std::move(session));
  std::vector<QueueReceiver<SharedText>> inboxes;
  for (int i = 0; i < 3; ++i) {
    auto [connection, inbox] = open_client_connection();
    add_subscriber(*shared, connection);
    inboxes.push_back(std::move(inbox));
  }
  Runtime runtime;
  runtime.block_on([&]() -> Task<void> {
    for (auto _ : state) {
      AgentAnswer answer = co_await handle_agent_message(shared, message);
      benchmark::DoNotOptimize(answer);
      for (auto& inbox : inboxes) {
        while (auto text = inbox.try_receive()) benchmark::DoNotOptimize(*text);
      }
    }
  }());
}

}  // namespace tidewharf::bench
