#pragma once
// Sessions for the queue's tests: a record without agent process for what
// the queue decides on its own, and one whose agent is the fake agent as a
// real child for what the agent reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_messages/handle_agent_message.hpp"
#include "records/message.hpp"
#include "runtime/sleep.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/session_fixture.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"

// ASSERT_* cannot return from a coroutine; these end the test body with
// co_return instead.
#define CO_ASSERT_TRUE(c) \
  do {                    \
    EXPECT_TRUE(c);       \
    if (!(c)) co_return;  \
  } while (0)
#define CO_ASSERT_FALSE(c) CO_ASSERT_TRUE(!(c))
#define CO_ASSERT_EQ(a, b)   \
  do {                       \
    EXPECT_EQ(a, b);         \
    if (!((a) == (b))) co_return; \
  } while (0)
#define CO_ASSERT_NE(a, b)   \
  do {                       \
    EXPECT_NE(a, b);         \
    if ((a) == (b)) co_return; \
  } while (0)
#define CO_ASSERT_GE(a, b)   \
  do {                       \
    EXPECT_GE(a, b);         \
    if (!((a) >= (b))) co_return; \
  } while (0)

namespace tidewharf::testing_support {

// A copyable name of an agent state, for tables of cases.
struct StateSpec {
  enum Kind { Starting, Idle, Running, Stopping, Closing, Exited } kind;
  std::optional<std::string> turn_id = std::nullopt;
};

inline AgentState make_state(const StateSpec& spec) {
  switch (spec.kind) {
    case StateSpec::Starting: return agent_state::Starting{};
    case StateSpec::Idle: return agent_state::Idle{};
    case StateSpec::Running: return agent_state::Running{spec.turn_id};
    case StateSpec::Stopping: return agent_state::Stopping{spec.turn_id};
    case StateSpec::Closing: return agent_state::Closing{};
    case StateSpec::Exited: return agent_state::Exited{};
  }
  return agent_state::Exited{};
}

inline std::shared_ptr<Session> session_in(Agent agent, const StateSpec& state) {
  auto session = share_session(new_session(agent));
  session->self_handle = session;
  session->agent_state = make_state(state);
  return session;
}

// Appends an entry the way queue_message does, without dispatching it.
inline std::string add_entry(Session& session, std::optional<std::string> text, std::vector<Image> images = {}) {
  static int counter = 0;
  std::string id = "entry-" + std::to_string(++counter);
  EXPECT_TRUE(publish_patch(session, {add_op("/queue/-", message_to_value(make_queue_entry(id, std::move(text),
                                                                                           std::move(images))))})
                  .ok());
  return id;
}

inline const nlohmann::json& queue_of(const Session& session) { return session.document["queue"]; }

inline const nlohmann::json& main_error(const Session& session) {
  return session.document["threads"][session.conversation_id]["error"];
}

inline Task<void> route_to_session(std::weak_ptr<Session> weak, nlohmann::json message) {
  auto session = weak.lock();
  if (!session) co_return;
  (void)co_await handle_agent_message(std::move(session), std::move(message));
}

// A session in `state` whose agent is the fake playing `steps`, with what
// the fake writes translated into the session as the server does.
inline std::shared_ptr<Session> session_with_agent(FakeAgent& fake, Agent agent, const nlohmann::json& steps,
                                                   const StateSpec& state) {
  auto session = session_in(agent, state);
  std::weak_ptr<Session> weak = session;
  attach_fake_agent(fake, session, agent, steps,
                    [weak](nlohmann::json message, std::size_t) { return route_to_session(weak, std::move(message)); });
  return session;
}

// Once the reply to this request is here, the fake has read, logged and
// answered everything written before it.
inline Task<void> agent_caught_up(Session& session) {
  (void)co_await await_reply(send_request(*session.process, "test/ping", nlohmann::json::object()));
}

inline Task<void> end_agent(Session& session, FakeAgent& fake) {
  (void)terminate(*session.process);
  co_await exit_reported(*fake.observed);
}

// The requests and messages the fake read, with the test's pings left out.
inline std::vector<nlohmann::json> agent_read(const FakeAgent& fake) {
  std::vector<nlohmann::json> read;
  for (auto& message : fake.received()) {
    const bool ping = message.value("method", "") == "test/ping" ||
                      (message.contains("request") && message["request"].value("subtype", "") == "test/ping");
    if (!ping) read.push_back(std::move(message));
  }
  return read;
}

}  // namespace tidewharf::testing_support
