#pragma once
// A session record driven against the scripted fake agent: the record is
// shared as the server shares it, the fake runs as its agent process, and the
// process's end reaches the session the way the exit callback delivers it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_process/fake_agent_harness.hpp"
#include "session/agent_failure.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session/status_flags.hpp"

namespace tidewharf::testing_support {

inline ProcessProtocol protocol_of(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode: return ProcessProtocol::ClaudeStream;
    case Agent::Copilot: return ProcessProtocol::JsonRpcContentLength;
    default: return ProcessProtocol::JsonRpcLines;
  }
}

struct Browser {
  ClientConnection connection;
  QueueReceiver<SharedText> inbox;

  static Browser open() {
    auto [connection, inbox] = open_client_connection();
    return Browser{std::move(connection), std::move(inbox)};
  }
  std::vector<nlohmann::json> drain() {
    std::vector<nlohmann::json> texts;
    while (auto text = inbox.try_receive()) texts.push_back(nlohmann::json::parse(**text));
    return texts;
  }
  // The texts exactly as they would go out, member order included.
  std::vector<std::string> drain_texts() {
    std::vector<std::string> texts;
    while (auto text = inbox.try_receive()) texts.push_back(**text);
    return texts;
  }
};

inline Session new_session(Agent agent, std::string conversation_id = "main") {
  auto session = create_session_document(agent, std::move(conversation_id));
  EXPECT_TRUE(session.ok());
  return std::move(session).value();
}

// Starts the fake agent playing `steps` as `session`'s process: what it
// writes goes to `on_message`, and its end to handle_agent_exit while the
// session has a process or has left Starting.
inline void attach_fake_agent(FakeAgent& fake, const std::shared_ptr<Session>& session, Agent agent,
                              const nlohmann::json& steps, MessageCallback on_message) {
  fake.script(steps);
  auto child = fake.spawn(protocol_of(agent));
  EXPECT_TRUE(child.ok());
  if (!child) return;
  std::weak_ptr<Session> weak = session;
  auto started = start_json_process(
      std::move(*child), protocol_of(agent), refuse_requests(), std::move(on_message),
      [weak, observed = fake.observed](ExitOutcome outcome, std::string diagnostics) {
        if (auto live = weak.lock();
            live && (live->process || !std::holds_alternative<agent_state::Starting>(live->agent_state))) {
          handle_agent_exit(*live, outcome, diagnostics);
        }
        observed->exit.emplace(ExitReport{std::move(outcome), std::move(diagnostics)});
        observed->notify();
      });
  EXPECT_TRUE(started.ok());
  if (started) session->process = std::move(*started);
}

// A new shared session whose agent is the fake; what the fake writes is
// not read.
inline std::shared_ptr<Session> start_session(FakeAgent& fake, Agent agent, const nlohmann::json& steps) {
  auto session = share_session(new_session(agent));
  attach_fake_agent(fake, session, agent, steps,
                    [](nlohmann::json, std::size_t) -> Task<void> { return []() -> Task<void> { co_return; }(); });
  return session;
}

// Runs `body` (a coroutine given the session) with an idle session whose
// fake agent reads every request and answers none: each request stays
// pending for the test to look at.
template <class Body>
void with_silent_agent(Agent agent, Body body) {
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, agent, nlohmann::json::array({{{"drain", true}}}));
    session->agent_state = agent_state::Idle{};
    EXPECT_TRUE(refresh_status_flags(*session).ok());
    co_await body(session);
    if (session->process) (void)terminate(*session->process);
    co_await exit_reported(*fake.observed);
  });
}

inline const nlohmann::json& main_thread(const Session& session) {
  return session.document["threads"][session.conversation_id];
}

// A tool message with none of its six status flags set but `flag`, when one
// is named.
inline nlohmann::json tool_message(std::string id, const std::string& flag = "") {
  nlohmann::json message = {{"id", std::move(id)}, {"role", "assistant"}, {"type", "tool"},
                            {"needs_approval", false}, {"running", false}, {"completed", false},
                            {"rejected", false}, {"cancelled", false}, {"failed", false}};
  if (!flag.empty()) message[flag] = true;
  return message;
}

}  // namespace tidewharf::testing_support
