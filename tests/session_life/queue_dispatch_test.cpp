// Dispatch of queued entries: when the next entry may go, how commands are
// checked and refused, and what each dialect's agent reads for a prompt or
// a settings command, with the fake agent as the real child.

#include <gtest/gtest.h>

#include <set>

#include "session/session_loop.hpp"
#include "session_life/queue_message.hpp"
#include "queue_fixture.hpp"

namespace tidewharf::queue_dispatch_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The payload "iVBO" has to come out unchanged in the expected prompts: Codex gets this URL whole,
// while the other dialects get "image/png" and "iVBO" as separate values. The file name shows up
// only in Copilot's attachment.
const Image kPng{"a.png", "data:image/png;base64,iVBO"};

// A command that dispatch refuses as soon as it looks at it: whether it was
// refused tells whether the pass got that far.
constexpr const char* kRefusedAtOnce = "/model";

// Each case prepares one session, queues a command that needs no agent to be refused, and runs a
// single pass. An entry that has left the queue means that the gates were open; an entry still
// there means that the pass stopped before looking at it.
TEST(QueueDispatch, GatesKeepTheEntryQueuedUntilTheAgentIsFree) {
  struct Case {
    std::string name;
    Agent agent;
    StateSpec state;
    std::function<void(Session&)> arrange;
    // True when the pass is expected to reach the entry, which then leaves the queue with a
    // refusal.
    bool dispatched;
  };
  auto nothing = [](Session&) {};
  // The returned function holds its own copy of the operation, because it runs later, from the
  // case table. The key 1 is free, since the session has just been built when `arrange` is called.
  auto pending_op = [](PendingOperation operation) {
    return [operation](Session& session) { session.pending_operations.emplace(1, operation); };
  };
  auto codex_request = [](std::string thread, bool approved) {
    return [thread, approved](Session& session) {
      // Nobody waits for this answer: the receiver ends with `arrange`. These cases ask only
      // whether the stored request holds the queue, and the answers themselves are checked in the
      // test of allowed approvals.
      auto [answer, receiver] = make_oneshot<json>();
      (void)receiver;
      // The thread in the key and the final flag are what the cases vary. With "main" and false
      // the queue is held; with "main" and true, or with "child", it is not.
      std::get<protocol::Codex>(session.protocol)
          .permission_requests.emplace(MessageKey{thread, "tool"},
                                       PendingPermission{"t1", std::nullopt, "cancel", std::move(answer), approved});
    };
  };
  // Many rows come in pairs that differ in one value, which shows what a gate depends on. A
  // running Codex turn lets the entry through with "t1" but not without an id, while Claude Code
  // needs no id. A model list holds the queue when it belongs to the entry "q", but not when it
  // was asked for alone. A pending prompt holds an idle session, but not one whose turn is known.
  const std::vector<Case> cases = {
      {"idle", Agent::Codex, StateSpec{StateSpec::Idle}, nothing, true},
      {"starting", Agent::Codex, StateSpec{StateSpec::Starting}, nothing, false},
      {"running without turn id", Agent::Codex, StateSpec{StateSpec::Running}, nothing, false},
      {"running with turn id", Agent::Codex, StateSpec{StateSpec::Running, "t1"}, nothing, true},
      {"claude running without turn id", Agent::ClaudeCode, StateSpec{StateSpec::Running}, nothing, true},
      {"copilot running", Agent::Copilot, StateSpec{StateSpec::Running, "t1"}, nothing, false},
      {"stopping", Agent::Codex, StateSpec{StateSpec::Stopping, "t1"}, nothing, false},
      {"closing", Agent::OpenCode, StateSpec{StateSpec::Closing}, nothing, false},
      {"exited", Agent::ClaudeCode, StateSpec{StateSpec::Exited}, nothing, false},
      {"main thread shows an error", Agent::Codex, StateSpec{StateSpec::Idle},
       [](Session& session) {
         // The error is written straight into the document, so the gate is seen to read the shown
         // error itself and not some record of the command that caused it.
         session.document["threads"]["main"]["error"] = "Earlier failure.";
       },
       false},
      {"claude permission open", Agent::ClaudeCode, StateSpec{StateSpec::Idle},
       [](Session& session) {
         auto [sender, receiver] = make_oneshot<bool>();
         (void)receiver;
         // This map holds only a sender for each tool id, with no thread and no approved flag, so
         // for Claude Code an open request is enough to hold the queue.
         std::get<protocol::ClaudeCode>(session.protocol).permission_requests.emplace("tool", std::move(sender));
       },
       false},
      {"codex main thread approval", Agent::Codex, StateSpec{StateSpec::Idle}, codex_request("main", false), false},
      {"codex allowed main thread approval", Agent::Codex, StateSpec{StateSpec::Idle}, codex_request("main", true), true},
      {"codex child thread approval", Agent::Codex, StateSpec{StateSpec::Idle}, codex_request("child", false), true},
      {"settings change pending", Agent::Codex, StateSpec{StateSpec::Idle}, pending_op(pending::SetModel{"q"}), false},
      {"compaction pending", Agent::Copilot, StateSpec{StateSpec::Idle}, pending_op(pending::Compact{"q"}), false},
      {"model list for a command", Agent::Codex, StateSpec{StateSpec::Idle},
       pending_op(pending::ListModels{std::nullopt, "q"}), false},
      {"model list alone", Agent::Codex, StateSpec{StateSpec::Idle}, pending_op(pending::ListModels{}), true},
      {"prompt pending", Agent::Codex, StateSpec{StateSpec::Idle}, pending_op(pending::Prompt{{"q"}}), false},
      {"prompt pending, turn known", Agent::Codex, StateSpec{StateSpec::Running, "t1"}, pending_op(pending::Prompt{{"q"}}),
       true},
      {"child thread read pending", Agent::Codex, StateSpec{StateSpec::Idle}, pending_op(pending::ReadThread{"c"}), true},
      {"claude entry already sent", Agent::ClaudeCode, StateSpec{StateSpec::Idle},
       [](Session& session) {
         // The entry under test comes second here. The one before it is marked as sent but has not
         // left the queue, and that holds an idle Claude Code session.
         add_entry(session, "first");
         session.document["queue"][0]["sent"] = true;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_async([&]() -> Task<void> {
      auto session = session_in(c.agent, c.state);
      c.arrange(*session);
      const std::string id = add_entry(*session, kRefusedAtOnce);
      dispatch_queued_message(*session);
      // The entry is looked up by its id because the queue's size would mislead: in the case with
      // an entry already sent, another entry stays in the queue as well.
      bool still_queued = false;
      for (const json& entry : queue_of(*session)) still_queued = still_queued || entry["id"] == id;
      EXPECT_EQ(still_queued, !c.dispatched);
      // The text is compared only where the entry should have left, and it proves that the entry
      // went by refusal and was not sent. A held case may show another error, such as "Earlier
      // failure.".
      if (c.dispatched) {
        EXPECT_EQ(main_error(*session), "/model requires one value and no image attachments.");
      }
      // This is the only coroutine keyword in the lambda's own text. Without it the lambda would
      // be an ordinary function that promises a Task and returns nothing.
      co_return;
    });
  }
}

// Follows three bad commands through two passes. Each pass refuses one command and then stops at
// the error it has just shown, so the user sees every refusal instead of only the last.
TEST(QueueDispatch, RefusedCommandLeavesTheQueueAndHoldsTheRestUntilTheErrorIsCleared) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Idle});
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    add_entry(*session, "/model two words");
    const std::string waiting = add_entry(*session, "/effort turbo");
    // Discards the patches caused by adding the two entries, so that index 0 below is the first
    // patch of the dispatch itself.
    browser.drain();
    dispatch_queued_message(*session);
    auto patches = browser.drain();
    // The checks that end a test early are the CO_ variants, since a plain gtest ASSERT contains a
    // `return`, which a coroutine may not have. This one also guards the two index accesses that
    // follow.
    CO_ASSERT_GE(patches.size(), 2u);
    // The order matters to a browser that applies patches one by one: the refused entry disappears
    // first, then its error appears. The path ends in 0 because the refused command was at the
    // head of the queue.
    EXPECT_EQ(patches[0]["params"]["patch"], json::parse(R"([{"op":"remove","path":"/queue/0"}])"));
    EXPECT_EQ(patches[1]["params"]["patch"],
              json::parse(R"([{"op":"replace","path":"/threads/main/error",
                               "value":"/model requires one value and no image attachments."}])"));
    CO_ASSERT_EQ(queue_of(*session).size(), 1u);
    EXPECT_EQ(queue_of(*session)[0]["id"], waiting);

    // A new message clears the error; the waiting command then gets its turn.
    queue_message(*session, "/approval sometimes", {});
    // One call did three things: it cleared the old error, appended the new command and ran a
    // pass. That pass refused "/effort turbo", and the new error now holds "/approval sometimes",
    // although that command is bad too.
    EXPECT_EQ(main_error(*session), "The current model does not offer effort turbo.");
    CO_ASSERT_EQ(queue_of(*session).size(), 1u);
    EXPECT_EQ(queue_of(*session)[0]["text"], "/approval sometimes");
    co_return;
  });
}

TEST(QueueDispatch, CommandThatChangesNothingLeavesQuietlyAndTheNextGoesOn) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Idle});
    // "/fast off" counts as unchanged only when the stored value is false. With null the command
    // would go on to the dialect's own check, as the next test shows.
    session->document["threads"]["main"]["fast"] = false;
    add_entry(*session, "/approval manual");
    // The extra spaces show that a command is recognised by its words: this one is still "/fast"
    // with the value "off".
    add_entry(*session, "  /fast   off ");
    // Marks how far the pass got. Its refusal can only appear if the same single pass dropped both
    // commands before it and went on.
    add_entry(*session, "/effort turbo");
    dispatch_queued_message(*session);
    EXPECT_TRUE(queue_of(*session).empty());
    EXPECT_EQ(main_error(*session), "The current model does not offer effort turbo.");
    EXPECT_TRUE(session->pending_operations.empty());
    co_return;
  });
}

// Runs the same "/fast off" against a stored null and a stored false. Null gets the dialect's
// refusal, while false makes the command a change of nothing, which is dropped without a word even
// where the dialect could not carry it.
TEST(QueueDispatch, DialectsRefuseWhatTheyCannotCarryAfterTheUnchangedCheck) {
  struct Case {
    Agent agent;
    std::string text;
    json fast;             // the main thread's `fast`
    std::string refusal;   // empty: removed without a message
  };
  // The bare "/rename" in the last row has no title, yet the message is about the missing support:
  // the dialect's refusal wins over a complaint about the value.
  const std::vector<Case> cases = {
      {Agent::ClaudeCode, "/fast off", nullptr, "Claude Code Fast changes are not available yet."},
      {Agent::ClaudeCode, "/fast off", false, ""},
      {Agent::Copilot, "/fast off", nullptr, "Copilot does not expose this setting in Tidewharf yet."},
      {Agent::Copilot, "/fast off", false, ""},
      {Agent::Gemini, "/fast off", nullptr, "This agent does not support Fast mode."},
      {Agent::OpenCode, "/rename A title", nullptr, "This agent does not support renaming conversations through ACP."},
      {Agent::Antigravity, "/rename", nullptr, "This agent does not support renaming conversations through ACP."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)) + " " + c.text);
    run_async([&]() -> Task<void> {
      auto session = session_in(c.agent, StateSpec{StateSpec::Idle});
      session->document["threads"]["main"]["fast"] = c.fast;
      add_entry(*session, c.text);
      dispatch_queued_message(*session);
      EXPECT_TRUE(queue_of(*session).empty());
      // A thread without an error holds JSON null and not an empty string, so the empty `refusal`
      // of a case has to be translated before the comparison.
      EXPECT_EQ(main_error(*session), c.refusal.empty() ? json(nullptr) : json(c.refusal));
      EXPECT_TRUE(session->pending_operations.empty());
      co_return;
    });
  }
}

// The states used here pass the general gates, as the first test shows for Claude Code running
// without an id and Codex running with "t1". What makes these entries wait is their own kind.
TEST(QueueDispatch, DeferredEntriesWaitForTheTurnToEnd) {
  struct Case {
    Agent agent;
    StateSpec state;
    std::string text;
  };
  // The Codex rows differ from "/model" and "/effort", which do go into a running turn. An
  // approval change and a compaction wait until the turn is over.
  const std::vector<Case> cases = {
      {Agent::ClaudeCode, StateSpec{StateSpec::Running}, "a plain prompt"},
      {Agent::ClaudeCode, StateSpec{StateSpec::Running}, "/approval auto"},
      {Agent::ClaudeCode, StateSpec{StateSpec::Running}, "/compact"},  // a prompt for Claude Code
      {Agent::Codex, StateSpec{StateSpec::Running, "t1"}, "/approval auto"},
      {Agent::Codex, StateSpec{StateSpec::Running, "t1"}, "/compact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    run_async([&]() -> Task<void> {
      auto session = session_in(c.agent, c.state);
      add_entry(*session, c.text);
      dispatch_queued_message(*session);
      CO_ASSERT_EQ(queue_of(*session).size(), 1u);
      // Waiting must leave no trace: the entry is neither marked nor refused, and no operation is
      // recorded, so a later pass finds it exactly as it was queued.
      EXPECT_EQ(queue_of(*session)[0]["sent"], false);
      EXPECT_TRUE(main_error(*session).is_null());
      EXPECT_TRUE(session->pending_operations.empty());
      co_return;
    });
  }
}

TEST(QueueDispatch, CodexAllowedApprovalsAreAnsweredAfterTheQueue) {
  run_async([&]() -> Task<void> {
    auto session = session_in(Agent::Codex, StateSpec{StateSpec::Idle});
    // A reference into the session, so the sizes and keys checked at the end are those left behind
    // by the dispatch.
    auto& requests = std::get<protocol::Codex>(session->protocol).permission_requests;
    // The receivers stay here while the senders move into the requests. Request "a" asks for no
    // extra permissions, "b" asks for network, "c" belongs to a child thread, and "d" is the only
    // one not yet allowed.
    auto plain = make_oneshot<json>();
    auto grant = make_oneshot<json>();
    auto child = make_oneshot<json>();
    auto asked = make_oneshot<json>();
    requests.emplace(MessageKey{"main", "a"},
                     PendingPermission{"t1", std::nullopt, "cancel", std::move(plain.first), true});
    requests.emplace(MessageKey{"main", "b"},
                     PendingPermission{"t1", json{{"network", true}}, "decline", std::move(grant.first), true});
    requests.emplace(MessageKey{"child", "c"},
                     PendingPermission{"t2", std::nullopt, "cancel", std::move(child.first), true});
    requests.emplace(MessageKey{"main", "d"},
                     PendingPermission{"t1", std::nullopt, "cancel", std::move(asked.first), false});
    // An open, unanswered request of the main thread holds the queue; the
    // allowed ones are answered all the same.
    dispatch_queued_message(*session);
    std::optional<json> plain_answer = co_await plain.second.receive();
    std::optional<json> grant_answer = co_await grant.second.receive();
    // The form of the answer follows from the request. Without stored permissions it is a plain
    // accept; with them, the same permissions are handed back, limited to the turn. The stored
    // words "cancel" and "decline" play no part in an allowed request.
    EXPECT_EQ(plain_answer, json({{"decision", "accept"}}));
    EXPECT_EQ(grant_answer, json({{"permissions", {{"network", true}}}, {"scope", "turn"}}));
    // Answered requests are removed. The child's request stays although it is allowed, because
    // this pass answers for the main thread only, and "d" stays because nobody has decided it.
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests.contains(MessageKey{"child", "c"}));
    EXPECT_TRUE(requests.contains(MessageKey{"main", "d"}));
    co_return;
  });
}

struct PromptCase {
  Agent agent;
  // A function and not a fixed value, because the entry's id exists only once the message is
  // queued, and two of the dialects send that id along.
  std::function<json(const std::string& entry_id)> expected;  // what the agent reads
};

TEST(QueueDispatch, PromptReachesEachAgentInItsOwnForm) {
  const std::vector<PromptCase> cases = {
      {Agent::ClaudeCode,
       [](const std::string& id) {
         // Claude Code reads a bare message without a "method", and the comparison below uses that
         // to tell the two shapes apart. The entry's id travels as "uuid".
         return json{{"type", "user"},
                     {"uuid", id},
                     {"session_id", "main"},
                     {"parent_tool_use_id", nullptr},
                     {"message",
                      {{"role", "user"},
                       {"content",
                        {{{"type", "text"}, {"text", "hello"}},
                         {{"type", "image"},
                          {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBO"}}}}}}}}};
       }},
      {Agent::Codex,
       [](const std::string& id) {
         // Codex takes the image as the full data URL, with nothing split off, and carries the
         // entry's id as "clientUserMessageId".
         return json{{"method", "turn/start"},
                     {"params",
                      {{"threadId", "main"},
                       {"clientUserMessageId", id},
                       {"input",
                        {{{"type", "text"}, {"text", "hello"}},
                         {{"type", "image"}, {"url", "data:image/png;base64,iVBO"}}}}}}};
       }},
      {Agent::Copilot,
       [](const std::string&) {
         // Here the text is a plain string and the image goes into a separate list. The entry's id
         // is not sent, so the pending prompt is what ties the request to its entry.
         return json{{"method", "session.send"},
                     {"params",
                      {{"sessionId", "main"},
                       {"prompt", "hello"},
                       {"attachments",
                        {{{"type", "blob"}, {"mimeType", "image/png"}, {"data", "iVBO"}, {"displayName", "a.png"}}}},
                       {"wait", true}}}};
       }},
      {Agent::Gemini,
       [](const std::string&) {
         return json{{"method", "session/prompt"},
                     {"params",
                      {{"sessionId", "main"},
                       {"prompt",
                        {{{"type", "text"}, {"text", "hello"}},
                         {{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBO"}}}}}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)));
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = session_with_agent(fake, c.agent, json::array({{{"serve", json::object()}}}), StateSpec{StateSpec::Idle});
      Browser browser = Browser::open();
      add_subscriber(*session, browser.connection);
      queue_message(*session, "hello", {kPng});
      CO_ASSERT_EQ(queue_of(*session).size(), 1u);
      // A copy, so the comparisons below still describe the entry as it was just after queueing,
      // whatever later happens to the document.
      const json entry = queue_of(*session)[0];
      const std::string id = entry["id"];
      EXPECT_EQ(entry["sent"], true);
      const auto* running = std::get_if<agent_state::Running>(&session->agent_state);
      CO_ASSERT_NE(running, nullptr);
      // Sending a prompt makes the session running at once, before any turn id is known. For Codex
      // this is the state in which the first test shows further entries being held.
      EXPECT_FALSE(running->turn_id);
      // A Claude Code prompt is not a request with a reply to wait for, so nothing is recorded.
      // The other dialects keep a pending prompt that names the entries it carried.
      if (c.agent == Agent::ClaudeCode) {
        EXPECT_TRUE(session->pending_operations.empty());
      } else {
        CO_ASSERT_EQ(session->pending_operations.size(), 1u);
        const auto* prompt = std::get_if<pending::Prompt>(&session->pending_operations.begin()->second);
        CO_ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->queue_entry_ids, std::vector<std::string>{id});
      }
      if (c.agent == Agent::Gemini) {
        // The prompt enters the transcript at once and names the conversation.
        json message = entry;
        // The transcript's message is the queue entry without its "sent" mark, which only has a
        // meaning inside the queue.
        message.erase("sent");
        EXPECT_EQ(session->document["threads"]["main"]["messages"], json::array({message}));
        EXPECT_EQ(session->document["title"], "hello");
      }
      // The checks above hold as soon as the message is queued. What the child process has read
      // can be judged only after it has caught up.
      co_await agent_caught_up(*session);
      auto read = agent_read(fake);
      CO_ASSERT_EQ(read.size(), 1u);
      json expected = c.expected(id);
      if (expected.contains("method")) {
        EXPECT_EQ(read[0]["method"], expected["method"]);
        EXPECT_EQ(read[0]["params"], expected["params"]);
        // Written as the agent gets it: the parameters' exact text.
        EXPECT_NE(fake.stdin_bytes().find("\"params\":" + expected["params"].dump()), std::string::npos);
      } else {
        EXPECT_EQ(read[0], expected);
        // Comparing parsed values would not notice a difference in the written text. This looks
        // for the exact bytes, including the newline that ends each message.
        EXPECT_NE(fake.stdin_bytes().find(expected.dump() + "\n"), std::string::npos) << fake.stdin_bytes();
      }
      co_await end_agent(*session, fake);
    });
  }
}

// The sources fail in different ways: a web address, a data URL without an encoding, and one with
// base32. In every case the entry stays queued and unsent, and nothing is recorded as pending.
TEST(QueueDispatch, ImagesThatAreNotBase64DataUrlsAreRefusedInEachDialectsWords) {
  struct Case {
    Agent agent;
    std::string src;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Agent::ClaudeCode, "https://example.com/a.png", "Claude Code requires image attachments encoded as base64 data URLs."},
      {Agent::ClaudeCode, "data:image/png,iVBO", "Claude Code requires image attachments encoded as base64 data URLs."},
      {Agent::OpenCode, "data:image/png;base32,iVBO", "ACP requires image attachments encoded as base64 data URLs."},
      {Agent::Copilot, "data:image/png,iVBO", "The agent process failed. Copilot requires base64 image attachments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)) + " " + c.src);
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = session_with_agent(fake, c.agent, json::array({{{"serve", json::object()}}}), StateSpec{StateSpec::Idle});
      add_entry(*session, "look", {Image{"a.png", c.src}});
      dispatch_queued_message(*session);
      EXPECT_EQ(main_error(*session), c.message);
      CO_ASSERT_EQ(queue_of(*session).size(), 1u);
      EXPECT_EQ(queue_of(*session)[0]["sent"], false);
      EXPECT_TRUE(session->pending_operations.empty());
      // Copilot treats the bad image as a failure of the agent, so its process ends and the test
      // waits for the exit. The others show the error, stay idle and can still be ended normally.
      if (c.agent != Agent::Copilot) {
        EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
        co_await agent_caught_up(*session);
        co_await end_agent(*session, fake);
      } else {
        co_await exit_reported(*fake.observed);
      }
      // Also covers a partial message: the image is refused before anything at all is written, the
      // text "look" included.
      EXPECT_TRUE(agent_read(fake).empty());
    });
  }
}

TEST(QueueDispatch, CodexSendsConsecutiveMessagesAsOneTurnAndLeavesACommandForLater) {
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    const json replies = {{"turn/start", {{"result", {{"turn", {{"id", "turn-7"}, {"items", json::array()}}}}}}},
                          {"turn/settings/update", {{"result", json::object()}}},
                          {"turn/steer", {{"result", {{"turnId", "turn-7"}}}}}};
    auto session = session_with_agent(fake, Agent::Codex, json::array({{{"serve", {{"replies", replies}}}}}),
                                      StateSpec{StateSpec::Starting});
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    // Queued while the conversation opens: nothing goes yet.
    for (const char* text : {"one", "two", "three"}) queue_message(*session, text, {});
    queue_message(*session, "/model gpt-9", {});
    queue_message(*session, "four", {});
    // Read while nothing has been sent, so the positions are fixed: 0 to 2 are the plain messages,
    // 3 is the model command and 4 is the message behind it.
    std::vector<std::string> ids;
    for (const json& entry : queue_of(*session)) ids.push_back(entry["id"]);
    browser.drain();

    session->agent_state = agent_state::Idle{};
    dispatch_queued_message(*session);
    auto patches = browser.drain();
    CO_ASSERT_FALSE(patches.empty());
    // All three marks arrive in one patch, so the browser never sees a turn with only some of its
    // messages sent. The run of messages ends at the command in position 3.
    EXPECT_EQ(patches[0]["params"]["patch"], json::parse(R"([
        {"op":"replace","path":"/queue/0/sent","value":true},
        {"op":"replace","path":"/queue/1/sent","value":true},
        {"op":"replace","path":"/queue/2/sent","value":true}])"));
    CO_ASSERT_EQ(session->pending_operations.size(), 1u);
    EXPECT_EQ(std::get<pending::Prompt>(session->pending_operations.begin()->second).queue_entry_ids,
              std::vector<std::string>(ids.begin(), ids.begin() + 3));
    co_await agent_caught_up(*session);
    auto read = agent_read(fake);
    CO_ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]["method"], "turn/start");
    // One turn has room for one client id, and it is that of the first message. The pending prompt
    // checked above is what still names all three entries.
    EXPECT_EQ(read[0]["params"], json({{"threadId", "main"},
                                       {"clientUserMessageId", ids[0]},
                                       {"input",
                                        {{{"type", "text"}, {"text", "one"}},
                                         {{"type", "text"}, {"text", "two"}},
                                         {{"type", "text"}, {"text", "three"}}}}}));

    // The turn's first echo names its id: the command is sent into the
    // running turn, and the message behind it is steered in after it.
    session->pending_operations.clear();
    // Knowing the turn id is what opens the gate for a running Codex session. The three sent
    // messages are still in the queue and do not hold it, unlike a sent entry in an idle Claude
    // Code session.
    session->agent_state = agent_state::Running{"turn-7"};
    dispatch_queued_message(*session);
    CO_ASSERT_EQ(session->pending_operations.size(), 1u);
    const auto* update = std::get_if<pending::UpdateTurnSettings>(&session->pending_operations.begin()->second);
    CO_ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->queue_entry_id, ids[3]);
    EXPECT_EQ(update->turn_id, "turn-7");
    // The kept settings do not include the turn, which is stored beside them in `turn_id`. The
    // request adds it, as the second message read by the agent shows.
    EXPECT_EQ(update->settings, json({{"threadId", "main"}, {"model", "gpt-9"}}));
    // The settings change holds the rest until the agent confirms it.
    EXPECT_EQ(queue_of(*session)[4]["sent"], false);
    // Stands in for the agent's confirmation. Only the pass after it may send "four".
    session->pending_operations.clear();
    dispatch_queued_message(*session);
    const auto* running = std::get_if<agent_state::Running>(&session->agent_state);
    CO_ASSERT_NE(running, nullptr);
    // Steering joins the turn that is already running. Had a new turn been started, the id would
    // be empty until the agent named it.
    EXPECT_EQ(running->turn_id, "turn-7");
    EXPECT_EQ(queue_of(*session)[4]["sent"], true);

    co_await agent_caught_up(*session);
    read = agent_read(fake);
    // The agent's record runs from its start, so the "turn/start" checked earlier is still at
    // index 0 and the new requests are at 1 and 2.
    CO_ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[1]["method"], "turn/settings/update");
    EXPECT_EQ(read[1]["params"], json({{"threadId", "main"}, {"model", "gpt-9"}, {"turnId", "turn-7"}}));
    EXPECT_EQ(read[2]["method"], "turn/steer");
    EXPECT_EQ(read[2]["params"], json({{"threadId", "main"},
                                       {"clientUserMessageId", ids[4]},
                                       {"expectedTurnId", "turn-7"},
                                       {"input", {{{"type", "text"}, {"text", "four"}}}}}));
    co_await end_agent(*session, fake);
  });
}

struct SettingCase {
  Agent agent;
  std::string text;
  StateSpec state;
  json method;  // what the agent reads: a method name, or a Claude Code control request
  json params;
  std::size_t operation;  // the PendingOperation alternative
};

TEST(QueueDispatch, SettingsCommandsBecomeEachDialectsRequest) {
  // These are positions in the PendingOperation variant, compared with `index()` below. Adding or
  // moving an alternative before one of them shifts the numbers, and this list has to follow.
  const std::size_t set_model = 9, set_effort = 10, set_fast = 11, set_approval = 12, turn_settings = 13,
                    compact = 14, rename = 15;
  // A null placeholder for the Claude Code rows, whose whole request is in `method`; their
  // `params` are not compared.
  const json none;
  // The same command can take different routes. "/effort high" is a thread setting while Codex is
  // idle, but with turn "t1" running it becomes a turn setting with its own kind of operation.
  // "/approval auto" is sent directly by some dialects, while Claude Code and Copilot first read
  // the settings. A title loses its outer spaces and keeps the inner ones.
  const std::vector<SettingCase> cases = {
      {Agent::ClaudeCode, "/model opus", StateSpec{StateSpec::Idle}, {{"subtype", "set_model"}, {"model", "opus"}}, none,
       set_model},
      {Agent::ClaudeCode, "/effort high", StateSpec{StateSpec::Idle},
       {{"subtype", "apply_flag_settings"}, {"settings", {{"effortLevel", "high"}}}}, none, set_effort},
      // The mode change starts with a read of the settings.
      {Agent::ClaudeCode, "/approval auto", StateSpec{StateSpec::Idle}, {{"subtype", "get_settings"}}, none, set_approval},
      {Agent::ClaudeCode, "/rename  My  title ", StateSpec{StateSpec::Idle},
       {{"subtype", "rename_session"}, {"title", "My  title"}, {"source", "host"}, {"session_id", "main"}}, none,
       rename},
      // Claude Code takes a model change while it answers.
      {Agent::ClaudeCode, "/model opus", StateSpec{StateSpec::Running}, {{"subtype", "set_model"}, {"model", "opus"}}, none,
       set_model},
      {Agent::Codex, "/model gpt-9", StateSpec{StateSpec::Idle}, "thread/settings/update",
       {{"threadId", "main"}, {"model", "gpt-9"}}, set_model},
      {Agent::Codex, "/effort high", StateSpec{StateSpec::Idle}, "thread/settings/update",
       {{"threadId", "main"}, {"effort", "high"}}, set_effort},
      {Agent::Codex, "/fast on", StateSpec{StateSpec::Idle}, "thread/settings/update",
       {{"threadId", "main"}, {"serviceTier", "fast"}}, set_fast},
      {Agent::Codex, "/fast off", StateSpec{StateSpec::Idle}, "thread/settings/update",
       {{"threadId", "main"}, {"serviceTier", nullptr}}, set_fast},
      {Agent::Codex, "/approval auto", StateSpec{StateSpec::Idle}, "thread/settings/update",
       {{"threadId", "main"},
        {"permissions", "tidewharf_auto"},
        {"approvalPolicy", "on-request"},
        {"approvalsReviewer", "user"}},
       set_approval},
      {Agent::Codex, "/rename Two  words", StateSpec{StateSpec::Idle}, "thread/name/set",
       {{"threadId", "main"}, {"name", "Two  words"}}, rename},
      {Agent::Codex, "/compact", StateSpec{StateSpec::Idle}, "thread/compact/start", {{"threadId", "main"}}, compact},
      {Agent::Codex, "/effort high", StateSpec{StateSpec::Running, "t1"}, "turn/settings/update",
       {{"threadId", "main"}, {"effort", "high"}, {"turnId", "t1"}}, turn_settings},
      {Agent::Copilot, "/model gpt-9", StateSpec{StateSpec::Idle}, "session.model.switchTo",
       {{"sessionId", "main"}, {"modelId", "gpt-9"}}, set_model},
      {Agent::Copilot, "/effort high", StateSpec{StateSpec::Idle}, "session.model.setReasoningEffort",
       {{"sessionId", "main"}, {"reasoningEffort", "high"}}, set_effort},
      {Agent::Copilot, "/approval auto", StateSpec{StateSpec::Idle}, "user.settings.get", json::object(), set_approval},
      {Agent::Copilot, "/rename T", StateSpec{StateSpec::Idle}, "session.name.set", {{"sessionId", "main"}, {"name", "T"}},
       rename},
      {Agent::Copilot, "/compact", StateSpec{StateSpec::Idle}, "session.history.compact",
       {{"sessionId", "main"}, {"trigger", "manual"}}, compact},
      {Agent::OpenCode, "/model big", StateSpec{StateSpec::Idle}, "session/set_config_option",
       {{"sessionId", "main"}, {"configId", "model"}, {"value", "big"}}, set_model},
      {Agent::Gemini, "/effort high", StateSpec{StateSpec::Idle}, "session/set_config_option",
       {{"sessionId", "main"}, {"configId", "thinking_level"}, {"value", "high"}}, set_effort},
      {Agent::Antigravity, "/approval auto", StateSpec{StateSpec::Idle}, "session/set_config_option",
       {{"sessionId", "main"}, {"configId", "mode"}, {"value", "yolo"}}, set_approval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)) + " " + c.text);
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = session_with_agent(fake, c.agent, json::array({{{"serve", json::object()}}}), c.state);
      json& thread = session->document["threads"]["main"];
      thread["cwd"] = "/work/project";
      // Makes both fast commands a real change: "/fast off" starts from true and "/fast on" from
      // false. Otherwise the command would be dropped as unchanged and no request would be sent.
      thread["fast"] = c.text == "/fast off";
      // Without "high" in this list, the effort commands would be refused as not offered by the
      // current model.
      session->document["available_efforts"] = {"low", "high"};
      session->document["fast_available"] = true;
      Browser browser = Browser::open();
      add_subscriber(*session, browser.connection);
      const std::string id = add_entry(*session, c.text);
      browser.drain();
      dispatch_queued_message(*session);
      EXPECT_EQ(queue_of(*session)[0]["sent"], true);
      EXPECT_TRUE(main_error(*session).is_null());
      CO_ASSERT_EQ(session->pending_operations.size(), 1u);
      const PendingOperation& operation = session->pending_operations.begin()->second;
      EXPECT_EQ(operation.index(), c.operation);
      EXPECT_EQ(queue_entry_of(operation), id);
      // The document keeps the old value until the agent confirms the new one.
      auto patches = browser.drain();
      for (const json& patch : patches) {
        for (const json& op : patch["params"]["patch"]) {
          const std::string path = op["path"];
          // Only the end of the path is compared, so a setting is caught both at the top of the
          // document and inside a thread.
          for (const char* setting : {"/model", "/effort", "/fast", "/approval_mode", "/title", "/name"}) {
            EXPECT_FALSE(path.ends_with(setting)) << op.dump();
          }
        }
      }
      // A compaction occupies the agent like a turn does, so the session becomes running even
      // though no prompt was sent.
      if (c.text == "/compact") {
        EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
      }
      co_await agent_caught_up(*session);
      auto read = agent_read(fake);
      CO_ASSERT_EQ(read.size(), 1u);
      if (c.agent == Agent::ClaudeCode) {
        // Only the envelope's type and the request inside it are compared; any other field of the
        // envelope is left unchecked.
        EXPECT_EQ(read[0]["type"], "control_request");
        EXPECT_EQ(read[0]["request"], c.method);
      } else {
        EXPECT_EQ(read[0]["method"], c.method);
        EXPECT_EQ(read[0]["params"], c.params);
      }
      co_await end_agent(*session, fake);
    });
  }
}

TEST(QueueDispatch, SettingsCommandsRunOneAtATime) {
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    auto session = session_with_agent(fake, Agent::Codex, json::array({{{"serve", json::object()}}}),
                                      StateSpec{StateSpec::Idle});
    // Keeps the second command valid, so that only the pending model change can be what holds it
    // back.
    session->document["available_efforts"] = {"high"};
    queue_message(*session, "/model gpt-9", {});
    queue_message(*session, "/effort high", {});
    CO_ASSERT_EQ(queue_of(*session).size(), 2u);
    EXPECT_EQ(queue_of(*session)[0]["sent"], true);
    EXPECT_EQ(queue_of(*session)[1]["sent"], false);
    CO_ASSERT_EQ(session->pending_operations.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<pending::SetModel>(session->pending_operations.begin()->second));
    co_await agent_caught_up(*session);
    EXPECT_EQ(agent_read(fake).size(), 1u);
    co_await end_agent(*session, fake);
  });
}

// Without an agent process every write fails; whether the entry was marked
// sent by then depends on the dialect's order of mark and request.
TEST(QueueDispatch, AFailedWriteLeavesTheEntryMarkedOnlyWhereTheMarkGoesFirst) {
  struct Case {
    Agent agent;
    std::string text;
    bool marked;
  };
  // The order differs even within one dialect: Codex marks a model command first but a prompt only
  // after the write, and Copilot does the reverse for its prompt and its compaction.
  const std::vector<Case> cases = {
      {Agent::ClaudeCode, "hello", false},   {Agent::Codex, "hello", false},
      {Agent::Copilot, "hello", true},       {Agent::OpenCode, "hello", true},
      {Agent::Codex, "/model gpt-9", true},  {Agent::Codex, "/compact", false},
      {Agent::Copilot, "/compact", false},   {Agent::ClaudeCode, "/rename Title", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)) + " " + c.text);
    run_async([&]() -> Task<void> {
      auto session = session_in(c.agent, StateSpec{StateSpec::Idle});
      add_entry(*session, c.text);
      dispatch_queued_message(*session);
      CO_ASSERT_EQ(queue_of(*session).size(), 1u);
      EXPECT_EQ(queue_of(*session)[0]["sent"], c.marked);
      // A request that could not be written must not stay recorded, since no reply will ever come
      // to remove it.
      EXPECT_TRUE(session->pending_operations.empty());
      const json& error = main_error(*session);
      // Only the beginning is compared, because the message may go on with details after these two
      // sentences.
      EXPECT_TRUE(error.is_string() &&
                  error.get_ref<const std::string&>().starts_with(
                      "The agent process failed. The agent process is not running."))
          << error;
      EXPECT_TRUE(is_ended(session->agent_state));
      co_return;
    });
  }
}

TEST(QueueDispatch, ClaudeCodeTakesTwoHundredMessagesInOrderEachOnce) {
  FakeAgent fake;
  constexpr int kMessages = 200;
  fake.run([&]() -> Task<void> {
    // The short delay before each answer lets messages pile up while the agent is busy, so the
    // order is tested under load and not one message at a time.
    json steps = json::array({{{"serve", {{"answer_prompts", {{"delay_ms", 1}}}}}}});
    auto session = session_with_agent(fake, Agent::ClaudeCode, steps, StateSpec{StateSpec::Idle});
    std::vector<std::string> ids;
    for (int i = 0; i < kMessages; ++i) {
      queue_message(*session, "message " + std::to_string(i), {});
      // The id is taken straight after queueing, while the new entry is still the last one in the
      // queue. It is the reference for both the order of arrival and the transcript.
      ids.push_back(queue_of(*session).back()["id"]);
    }
    // Both conditions are needed: the queue can already be empty while the agent is still
    // answering the last message.
    const bool drained = co_await until([&] {
      return queue_of(*session).empty() && std::holds_alternative<agent_state::Idle>(session->agent_state);
    });
    EXPECT_TRUE(drained) << queue_of(*session).size() << " still queued";
    EXPECT_TRUE(main_error(*session).is_null()) << main_error(*session);

    auto read = agent_read(fake);
    CO_ASSERT_EQ(read.size(), static_cast<std::size_t>(kMessages));
    // Comparing with `ids` proves the order, but would also pass if two entries had been given the
    // same id. The set's size shows that all 200 are different.
    std::set<std::string> seen;
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(read[i]["type"], "user");
      EXPECT_EQ(read[i]["uuid"], ids[i]);
      EXPECT_EQ(read[i]["message"]["content"], json::array({{{"type", "text"}, {"text", "message " + std::to_string(i)}}}));
      seen.insert(read[i]["uuid"].get<std::string>());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kMessages));
    // The thread keeps the newest of them, in order.
    const json& messages = session->document["threads"]["main"]["messages"];
    EXPECT_FALSE(messages.empty());
    // Lines up the end of the transcript with the end of `ids`. If the thread kept 50 messages,
    // `first` is 200 - 50 = 150 and messages[0] must be ids[150]. Taking the minimum keeps the
    // unsigned subtraction from wrapping if there are more messages than ids.
    const std::size_t first = ids.size() - std::min(messages.size(), ids.size());
    for (std::size_t i = 0; i < messages.size() && first + i < ids.size(); ++i) {
      EXPECT_EQ(messages[i]["id"], ids[first + i]);
    }
    co_await end_agent(*session, fake);
  });
}

}  // namespace
}  // namespace tidewharf::queue_dispatch_test
