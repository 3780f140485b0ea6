// Copilot session events through the translation: streamed and finished
// text, tools with their file diffs, permission prompts, sub-agent threads.

#include <gtest/gtest.h>

#include "runtime/limits.hpp"
#include "agent_messages/translate_copilot_event.hpp"
#include "agent_messages/translation_fixture.hpp"

namespace tidewharf::copilot_events_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Feeds events straight into the translation and lets each test read the outcome from the session
// document. The helpers split by outcome: apply expects the event to be accepted, refused expects
// an error and hands it back.
class CopilotEvents : public TranslationTest {
 protected:
  // Gives each test a Copilot session of its own. Tests that loop over cases open another one per
  // case, so that messages and open requests do not carry over.
  void SetUp() override { open_session(Agent::Copilot); }

  // One event through the translation; the permission wait it hands back, if any.
  std::optional<CopilotPermissionWait> apply(const json& event) {
    std::optional<CopilotPermissionWait> wait;
    // An event without a data member is passed on with null data, as happens with
    // "model.call_start" below. The wait is an out parameter: it stays empty unless the
    // translation fills it.
    auto translated = translate_copilot_event(*session, event, event.value("data", json()), wait);
    EXPECT_TRUE(translated.ok()) << event.dump() << ": " << (translated ? "" : translated.error().display());
    return wait;
  }
  Error refused(const json& event) {
    std::optional<CopilotPermissionWait> wait;
    auto translated = translate_copilot_event(*session, event, event.value("data", json()), wait);
    EXPECT_FALSE(translated.ok()) << event.dump();
    // If the event was accepted after all, there is no error to read, so a made-up one is
    // returned. The caller's comparison of the message then fails too, instead of reading an error
    // that does not exist.
    return translated ? Error("no failure") : translated.error();
  }
  // Returns a reference, so each call sees the requests open at that moment. std::get throws if
  // the session's protocol is not the Copilot one, so this works only after a Copilot session was
  // opened.
  PermissionSendersByMessage& open_requests() { return std::get<protocol::Copilot>(session->protocol).permission_requests; }

  // Leaves out agentId, which puts the tool in the main thread. A test that wants it in a
  // sub-agent's thread adds the member to the returned event.
  static json tool_start(const std::string& id, const std::string& name, json arguments = json::object()) {
    return {{"type", "tool.execution_start"}, {"data", {{"toolCallId", id}, {"toolName", name}, {"arguments", arguments}}}};
  }
  // Lists the flags that are true, in the fixed order below, so a comparison with one name also
  // proves that the other five are off. The message is const, and operator[] on a const json needs
  // the key to exist: pass only tool messages that carry all six.
  static json flags(const json& message) {
    json out;
    for (const char* flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
      if (message[flag] == true) out.push_back(flag);
    }
    return out;
  }
};

TEST_F(CopilotEvents, StreamedTextGrowsOneMessageThatTheFinishedMessageReplaces) {
  apply({{"type", "assistant.message_delta"}, {"data", {{"messageId", "m1"}, {"deltaContent", "Hel"}}}});
  // An empty agentId, and one naming the conversation, are the main thread.
  apply({{"type", "assistant.message_delta"}, {"agentId", ""}, {"data", {{"messageId", "m1"}, {"deltaContent", "lo"}}}});
  ASSERT_EQ(messages().size(), 1u);
  // The second piece was added to the first because both carry the ID m1: "Hel" and "lo" make
  // "Hello".
  EXPECT_EQ(messages()[0]["text"], "Hello");
  EXPECT_EQ(messages()[0]["role"], "assistant");
  apply({{"type", "assistant.message"},
         {"agentId", kConversation},
         {"data", {{"messageId", "m1"}, {"content", "Hello there"}}}});
  ASSERT_EQ(messages().size(), 1u);
  // The finished text takes the place of the streamed one. Adding to it would have given
  // "HelloHello there".
  EXPECT_EQ(messages()[0]["text"], "Hello there");
  // Neither the empty agentId nor the conversation's own ID has created a child thread.
  EXPECT_EQ(session->document["threads"].size(), 1u);

  // A streamed piece needs both its message ID and its text. Without either one the event is
  // refused, even when the ID names a message that exists, as m1 does in the second check.
  EXPECT_EQ(refused({{"type", "assistant.message_delta"}, {"data", {{"deltaContent", "x"}}}}).message(),
            "Copilot streamed text without its message ID.");
  EXPECT_EQ(refused({{"type", "assistant.message_delta"}, {"data", {{"messageId", "m1"}}}}).message(),
            "Copilot streamed a message without text.");
}

TEST_F(CopilotEvents, ToolCompletionStatus) {
  struct Case {
    const char* name;
    json data;
    bool rejected_first;
    const char* status;
  };
  // The success flag does not decide alone. An exit code of 2 turns a reported success into
  // "failed", an exit code of 0 or no shell result leaves it "completed", and a rejection already
  // on the message outlasts a reported success.
  const std::vector<Case> cases = {
      {"success, exit code 2", {{"success", true}, {"shellExecution", {{"exitCode", 2}}}}, false, "failed"},
      {"success, no shell", {{"success", true}}, false, "completed"},
      {"success, exit code 0", {{"success", true}, {"shellExecution", {{"exitCode", 0}}}}, false, "completed"},
      {"no success", {{"success", false}}, false, "failed"},
      {"rejected by the user", {{"success", true}}, true, "rejected"},
  };
  for (const auto& c : cases) {
    // Every case uses the tool ID t1, so each needs a new session. Otherwise the check for exactly
    // one message would not show that this start created it.
    open_session(Agent::Copilot);
    apply(tool_start("t1", "bash", {{"command", "ls"}}));
    ASSERT_EQ(messages().size(), 1u) << c.name;
    EXPECT_EQ(messages()[0]["command"], "ls") << c.name;
    EXPECT_EQ(flags(messages()[0]), json({"running"})) << c.name;
    // Puts the message by hand into the state of a refused tool, before the completion arrives.
    if (c.rejected_first) {
      messages()[0]["running"] = false;
      messages()[0]["rejected"] = true;
    }
    json data = c.data;
    // The ID and the result are the same for every case and are added here. The output is then
    // expected even on failed and rejected tools: the status does not hide what the tool returned.
    data["toolCallId"] = "t1";
    data["result"] = {{"content", "done"}};
    apply({{"type", "tool.execution_complete"}, {"data", data}});
    EXPECT_EQ(flags(messages()[0]), json({c.status})) << c.name;
    EXPECT_EQ(messages()[0]["output"], "done") << c.name;
  }
}

TEST_F(CopilotEvents, PartialOutputAppendsAndUnknownToolsAreIgnored) {
  apply(tool_start("t1", "bash"));
  apply({{"type", "tool.execution_partial_result"}, {"data", {{"toolCallId", "t1"}, {"partialOutput", "a"}}}});
  apply({{"type", "tool.execution_partial_result"}, {"data", {{"toolCallId", "t1"}, {"partialOutput", "b"}}}});
  // Partial results are joined in the order they arrive, "a" and then "b", and do not replace each
  // other.
  EXPECT_EQ(messages()[0]["output"], "ab");
  // A full copy of the document, so the comparison below catches a change anywhere in it and not
  // just in the messages.
  const json before = session->document;
  apply({{"type", "tool.execution_complete"}, {"data", {{"toolCallId", "nobody"}, {"success", true}}}});
  apply({{"type", "some.future_event"}, {"data", {{"anything", 1}}}});
  EXPECT_EQ(session->document, before);
  // An ID that names no known tool is passed over, but a result with no ID at all is an error.
  EXPECT_EQ(refused({{"type", "tool.execution_complete"}, {"data", {{"success", true}}}}).message(),
            "Copilot returned a tool result without its ID.");
}

TEST_F(CopilotEvents, ASecondStartKeepsAWaitingToolWaitingAndRestartsAnAllowedOne) {
  // The request comes before the tool's start here, so it is the request that adds the message,
  // already waiting for approval.
  auto wait = apply({{"type", "permission.requested"},
                     {"data", {{"requestId", "r1"}, {"permissionRequest", {{"toolCallId", "t1"}, {"kind", "shell"}}}}}});
  ASSERT_TRUE(wait);
  apply(tool_start("t1", "bash"));
  // The start has not set running: a tool that still needs an answer must not look as if it were
  // at work.
  EXPECT_EQ(flags(messages()[0]), json({"needs_approval"}));
  messages()[0]["needs_approval"] = false;  // the user allowed it
  messages()[0]["reason"] = "kept";
  apply(tool_start("t1", "bash"));
  // With the approval flag cleared, the same start event now does set the tool running.
  EXPECT_EQ(flags(messages()[0]), json({"running"}));
  // The start updates the message that is there. Building a new one would have lost the reason.
  EXPECT_EQ(messages()[0]["reason"], "kept");
}

TEST_F(CopilotEvents, EachEditedFileGetsTheDiffOfItsOwnFile) {
  apply(tool_start("t1", "edit"));
  const std::string diff_a = "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1 +1 @@\n-old a\n+new a\n";
  // Ends without a line feed, unlike diff_a, so both ways a diff can end before the next separator
  // are covered.
  const std::string diff_b = "--- a/b.txt\n+++ b/b.txt\n@@ -1,2 +1,2 @@\n keep\n-old b\n+new b";
  const std::string unnamed = "--- a/other.txt\n+++ b/other.txt\n@@ -1 +1 @@\n-x\n+y\n";
  // Names b.txt again, but its hunk announces five lines on each side and holds one. It must
  // neither replace diff_b nor be added to it.
  const std::string broken = "--- a/b.txt\n+++ b/b.txt\n@@ -1,5 +1,5 @@\n-only one line\n";
  // Four pieces for two edits: one for each edited file, one for a file that no edit names, and
  // the broken one. The "index" line between the first separator and diff_a must not end up in the
  // patch.
  const std::string detailed = "diff --git a/src/a.txt b/src/a.txt\nindex 1..2 100644\n" + diff_a + "\ndiff --git " +
                               "a/b.txt b/b.txt\n" + diff_b + "\ndiff --git a/other.txt b/other.txt\n" + unnamed +
                               "\ndiff --git a/b.txt b/b.txt\n" + broken;
  apply({{"type", "tool.execution_complete"},
         {"data",
          {{"toolCallId", "t1"},
           {"success", true},
           {"fileEdits", {{{"path", "/src/a.txt"}}, {{"path", "b.txt"}, {"kind", "create"}}}},
           {"result", {{"content", "ok"}, {"detailedContent", detailed}}}}}});
  const json& changes = messages()[0]["changes"];
  ASSERT_EQ(changes.size(), 2u) << changes.dump();
  // The edit's path is kept as Copilot sent it, with its leading slash, although it was matched to
  // a diff whose name is "src/a.txt".
  EXPECT_EQ(changes[0]["path"], "/src/a.txt");
  // The line feed before the next "diff --git" belongs to the separator,
  // not to the diff before it.
  EXPECT_EQ(changes[0]["patch"], diff_a);
  EXPECT_EQ(changes[1]["patch"], diff_b);
  // Comes from the edit's kind "create". The diff itself has both an old and a new name and would
  // not show it.
  EXPECT_EQ(changes[1]["created"], true);

  // A tool that already shows its changes keeps them.
  apply({{"type", "tool.execution_complete"},
         {"data", {{"toolCallId", "t1"}, {"success", true}, {"fileEdits", {{{"path", "c.txt"}}}}}}});
  EXPECT_EQ(messages()[0]["changes"], changes);
}

// A diff named by many edits of one file goes to the first as it is; the
// copies for the others stay within one message's room for file texts, and
// an edit past it keeps the diff it was built with.
TEST_F(CopilotEvents, CopiesOfOneFileDiffStayWithinTheMessagesRoom) {
  apply(tool_start("t1", "edit"));
  std::string diff = "--- a/big.txt\n+++ b/big.txt\n@@ -1 +1 @@\n-" + std::string(100'000, 'o') + "\n+new\n";
  // The number of whole diffs that fit into the room, rounded down. It is worked out from the
  // limit, so the test still holds when the limit changes.
  const std::size_t copies = limit_bytes("message_file_text_bytes") / diff.size();
  json edits = json::array();
  // Ten edits more than there is room for copies, all naming the same file. The first takes the
  // diff itself and the next "copies" edits take copies, which leaves nine without one.
  for (std::size_t k = 0; k < copies + 10; ++k) edits.push_back({{"path", "big.txt"}});
  // A patch this long is written on the blocking pool.
  testing_support::run_async([&]() -> Task<void> {
    apply({{"type", "tool.execution_complete"},
           {"data",
            {{"toolCallId", "t1"},
             {"success", true},
             {"fileEdits", edits},
             {"result", {{"content", "ok"}, {"detailedContent", "diff --git a/big.txt b/big.txt\n" + diff}}}}}});
    // Waits for the outbox before the test goes on, which is why the event is applied inside a
    // coroutine here.
    co_await session->outbox->sent();
  });
  const json& changes = messages()[0]["changes"];
  ASSERT_EQ(changes.size(), copies + 10);
  std::size_t with_diff = 0;
  for (const json& change : changes) with_diff += change["patch"] == diff ? 1 : 0;
  // The extra one is the first edit, whose diff does not count against the room for copies. With
  // room for 10 copies there would be 20 edits, 11 with the diff and 9 without.
  EXPECT_EQ(with_diff, copies + 1);
  // This edit brought nothing but a path, so the patch it was built with is null. It still keeps
  // its entry in the list.
  EXPECT_EQ(changes.back()["patch"], nullptr);
}

TEST_F(CopilotEvents, APermissionRequestWaitsUntilTheToolCompletes) {
  apply(tool_start("t1", "bash"));
  auto wait = apply({{"type", "permission.requested"},
                     {"data",
                      {{"requestId", "r1"},
                       {"permissionRequest",
                        {{"toolCallId", "t1"}, {"kind", "shell"}, {"fullCommandText", "rm -rf build"},
                         {"intention", "Clean the build"}}}}}});
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->request_id, "r1");
  ASSERT_EQ(messages().size(), 1u);
  // The tool was running after its start. The request replaces that flag and does not add a second
  // one.
  EXPECT_EQ(flags(messages()[0]), json({"needs_approval"}));
  EXPECT_EQ(messages()[0]["name"], "command");
  // The start carried no arguments, so the command shown to the user comes from the request's
  // fullCommandText, and the reason from its intention.
  EXPECT_EQ(messages()[0]["command"], "rm -rf build");
  EXPECT_EQ(messages()[0]["reason"], "Clean the build");
  EXPECT_EQ(session->document["unread"], true);
  EXPECT_EQ(open_requests().size(), 1u);

  // One tool can have only one open request. The second is refused although its request ID
  // differs, because r1 on t1 has not been answered.
  EXPECT_EQ(refused({{"type", "permission.requested"},
                     {"data", {{"requestId", "r2"}, {"permissionRequest", {{"toolCallId", "t1"}}}}}})
                .message(),
            "Copilot requested overlapping permissions for one tool.");

  // The tool finishes while its request is still open. That must also end the request, or the side
  // waiting for the answer would wait for ever.
  apply({{"type", "tool.execution_complete"}, {"data", {{"toolCallId", "t1"}, {"success", true}}}});
  EXPECT_TRUE(open_requests().empty());
  // The dropped answer reads as a rejection to the waiting side.
  auto answer = run_async([&]() -> Task<std::optional<bool>> { co_return co_await wait->answer.receive(); });
  EXPECT_FALSE(answer.has_value());
}

TEST_F(CopilotEvents, PermissionRequestsAnsweredAtOnce) {
  const json request{{"type", "permission.requested"},
                     {"data", {{"requestId", "r9"}, {"permissionRequest", {{"toolCallId", "t9"}, {"kind", "write"}}}}}};
  // In both states the user is not asked. The event still succeeds and hands back a wait, but one
  // whose answer is already closed.
  for (bool starting : {true, false}) {
    open_session(Agent::Copilot);
    if (starting) {
      session->agent_state = agent_state::Starting{};
    } else {
      session->agent_state = agent_state::Stopping{};
    }
    // Copied after the state was set, so that the comparison below covers only what the request
    // does.
    const json before = session->document;
    auto wait = apply(request);
    // Copilot waits for an answer to every request: one it never gets would hold its turn.
    ASSERT_TRUE(wait) << starting;
    EXPECT_EQ(wait->request_id, "r9");
    auto answer = run_async([&]() -> Task<std::optional<bool>> { co_return co_await wait->answer.receive(); });
    EXPECT_FALSE(answer.has_value());
    // No tool message was added, so the user never sees a prompt that could not be answered any
    // more.
    EXPECT_EQ(session->document, before);
    EXPECT_TRUE(open_requests().empty());
  }
}

TEST_F(CopilotEvents, APermissionRequestForAnUnknownToolAddsItWithItsEdits) {
  // No start for t2 came first, so everything in the new message is taken from the request. An
  // edit with a null "before" and a filled "after" is shown as a created file.
  auto wait = apply({{"type", "permission.requested"},
                     {"data",
                      {{"requestId", "r1"},
                       {"permissionRequest",
                        {{"toolCallId", "t2"},
                         {"kind", "write"},
                         {"fileEdits", {{{"before", nullptr}, {"after", {{"path", "n.txt"}, {"content", "hi\n"}}}}}},
                         {"requestSandboxBypassReason", "Needs the network"}}}}}});
  ASSERT_TRUE(wait);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["name"], "patch");
  EXPECT_EQ(messages()[0]["detail"], nullptr);
  // This request gives no intention, so the reason shown is the one for leaving the sandbox.
  EXPECT_EQ(messages()[0]["reason"], "Needs the network");
  EXPECT_EQ(messages()[0]["changes"][0]["path"], "n.txt");
  EXPECT_EQ(messages()[0]["changes"][0]["created"], true);

  // A message of type text, so that the next request can name an ID that exists but does not
  // belong to a tool.
  messages().push_back({{"id", "text"}, {"type", "text"}, {"role", "assistant"}, {"text", "x"}, {"images", json::array()}});
  EXPECT_EQ(refused({{"type", "permission.requested"},
                     {"data", {{"requestId", "r3"}, {"permissionRequest", {{"toolCallId", "text"}}}}}})
                .message(),
            "Copilot requested tool permission for a text message.");
  EXPECT_EQ(refused({{"type", "permission.requested"}, {"data", {{"requestId", "r3"}, {"permissionRequest", json::object()}}}})
                .message(),
            "Copilot requested permission without a tool ID.");
  EXPECT_EQ(refused({{"type", "permission.requested"}, {"data", {{"permissionRequest", {{"toolCallId", "t5"}}}}}}).message(),
            "Copilot requested permission without a request ID.");
}

TEST_F(CopilotEvents, SubAgentsBecomeChildThreads) {
  // Set before the sub-agent appears, so that the check further down can show that a new child
  // thread takes over its parent's working directory.
  main_thread()["cwd"] = "/work";
  // The tool call that the sub-agent's first event names in toolCallId. The thread holding this
  // message becomes the parent.
  messages().push_back({{"id", "call-1"}, {"type", "tool"}, {"role", "assistant"}, {"name", "task"}});
  // The first event of an unknown sub-agent creates its thread, whatever its type.
  apply({{"type", "assistant.message_delta"},
         {"agentId", "sub-1"},
         {"data", {{"messageId", "s1"}, {"deltaContent", "Looking"}, {"toolCallId", "call-1"}}}});
  ASSERT_TRUE(session->document["threads"].contains("sub-1"));
  json& child = session->document["threads"]["sub-1"];
  EXPECT_EQ(child["parent_thread_id"], kConversation);
  // The event gave no display name, so the thread is named after the agent ID.
  EXPECT_EQ(child["name"], "sub-1");
  EXPECT_EQ(child["cwd"], "/work");
  EXPECT_EQ(child["messages"][0]["text"], "Looking");

  // A sub-agent started from a tool call of another child is that child's child.
  messages().clear();
  child["messages"].push_back({{"id", "call-2"}, {"type", "tool"}, {"role", "assistant"}, {"name", "task"}});
  apply({{"type", "subagent.started"},
         {"agentId", "sub-2"},
         {"data", {{"toolCallId", "call-2"}, {"agentDisplayName", "Explorer"}, {"model", "gpt-5"}}}});
  json& grandchild = session->document["threads"]["sub-2"];
  EXPECT_EQ(grandchild["parent_thread_id"], "sub-1");
  EXPECT_EQ(grandchild["name"], "Explorer");
  EXPECT_EQ(grandchild["model"], "gpt-5");
  EXPECT_EQ(grandchild["is_active"], true);

  // A repeat with nothing changed publishes nothing.
  browsers[0].patches();
  apply({{"type", "subagent.started"},
         {"agentId", "sub-2"},
         {"data", {{"toolCallId", "call-2"}, {"agentDisplayName", "Explorer"}, {"model", "gpt-5"}}}});
  EXPECT_TRUE(browsers[0].patches().empty());

  // Gives sub-2 a tool that is still running, so that there is something to close when the
  // sub-agent fails.
  json started = tool_start("t7", "bash");
  started["agentId"] = "sub-2";
  apply(started);
  apply({{"type", "model.call_start"}, {"agentId", "sub-2"}});
  EXPECT_EQ(session->document["threads"]["sub-2"]["is_thinking"], true);
  // Ending a sub-agent has to clean up its whole thread: it is no longer active or thinking, the
  // error is kept, and a tool left running becomes cancelled. Otherwise the thread would look busy
  // for good.
  apply({{"type", "subagent.failed"}, {"agentId", "sub-2"}, {"data", {{"error", "Out of budget"}}}});
  const json& ended = session->document["threads"]["sub-2"];
  EXPECT_EQ(ended["is_active"], false);
  EXPECT_EQ(ended["is_thinking"], false);
  EXPECT_EQ(ended["error"], "Out of budget");
  EXPECT_EQ(flags(ended["messages"][0]), json({"cancelled"}));
  // Its title names the thread, not the session.
  apply({{"type", "session.title_changed"}, {"agentId", "sub-2"}, {"data", {{"title", "Digging"}}}});
  EXPECT_EQ(session->document["threads"]["sub-2"]["name"], "Digging");
  EXPECT_EQ(session->document["title"], nullptr);

  EXPECT_EQ(refused({{"type", "subagent.started"}, {"agentId", "sub-3"}, {"data", {{"parentId", "sub-3"}}}}).message(),
            "An agent cannot be its own parent.");
  // The refusal comes before anything is stored: an unknown agent whose event is rejected leaves
  // no half-made thread behind.
  EXPECT_FALSE(session->document["threads"].contains("sub-3"));
}

// Copilot's values of another type than the document gives them are left
// out, whichever event carries them.
TEST_F(CopilotEvents, ValuesOfAnotherTypeAreLeftOut) {
  apply(tool_start("t1", "bash", {{"command", "ls"}}));
  apply({{"type", "tool.execution_complete"},
         {"data",
          {{"toolCallId", "t1"},
           {"success", false},
           {"result", {{"content", {{"text", "listed"}}}}},
           {"shellExecution", {{"exitCode", 1.5}}},
           {"error", {{"message", {{"code", 2}}}}}}}});
  // Text sent as an object and an exit code of 1.5 leave their members null. The event itself is
  // still accepted, so one odd value does not cost the rest of the tool's result.
  for (const char* key : {"output", "exit_code", "error"}) EXPECT_EQ(messages()[0][key], nullptr) << key;

  apply({{"type", "session.usage_info"}, {"data", {{"currentTokens", "10"}, {"tokenLimit", {{"value", 100}}}}}});
  apply({{"type", "session.title_changed"}, {"data", {{"title", {{"text", "Digging"}}}}}});
  // The count "10" is a string and is not turned into a number, so the thread has no token count
  // rather than a guessed one.
  EXPECT_EQ(main_thread()["context_tokens"], nullptr);
  EXPECT_EQ(main_thread()["context_limit"], nullptr);
  EXPECT_EQ(session->document["title"], nullptr);

  // Looks the thread up on each call instead of holding a reference to it. The first event below
  // creates it, so do not call this any earlier.
  auto child = [&]() -> const json& { return session->document["threads"]["sub-1"]; };
  apply({{"type", "subagent.started"}, {"agentId", "sub-1"}, {"data", {{"agentDisplayName", "Helper"}}}});
  apply({{"type", "subagent.configured"}, {"agentId", "sub-1"}, {"data", {{"model", 5}, {"reasoningEffort", {"high"}}}}});
  EXPECT_EQ(child()["model"], nullptr);
  EXPECT_EQ(child()["effort"], nullptr);
  apply({{"type", "session.model_change"}, {"agentId", "sub-1"}, {"data", {{"newModel", {{"id", "b"}}}, {"reasoningEffort", 2}}}});
  EXPECT_EQ(child()["model"], nullptr);
  EXPECT_EQ(child()["effort"], nullptr);
  apply({{"type", "subagent.failed"}, {"agentId", "sub-1"}, {"data", {{"error", {{"message", "Out of budget"}}}}}});
  EXPECT_EQ(child()["error"], nullptr);
  // The error was an object and is left out, but the thread is still ended. What the event means
  // does not depend on its optional values.
  EXPECT_EQ(child()["is_active"], false);
}

TEST_F(CopilotEvents, TheThreadKeepsItsNewestHundredMessages) {
  // Fills the thread exactly to its limit with m0 to m99, so that a single new message is enough
  // to go past it.
  for (int i = 0; i < 100; ++i) {
    messages().push_back({{"id", "m" + std::to_string(i)}, {"type", "text"}, {"role", "user"}, {"text", "x"}, {"images", json::array()}});
  }
  browsers[0].patches();
  apply({{"type", "assistant.message_delta"}, {"data", {{"messageId", "new"}, {"deltaContent", "y"}}}});
  ASSERT_EQ(messages().size(), 100u);
  // The new message would be number 101, so the oldest one, m0, has gone and m1 is now first. The
  // newest stands last, at index 99.
  EXPECT_EQ(messages()[0]["id"], "m1");
  EXPECT_EQ(messages()[99]["id"], "new");
}

TEST_F(CopilotEvents, EventsThatWaitForTheSessionToBeSetUp) {
  session->agent_state = agent_state::Starting{};
  apply({{"type", "session.error"}, {"data", {{"message", "boom"}}}});
  apply({{"type", "model.call_start"}});
  // While the session is starting, both events are accepted but have no effect. They are not
  // stored for later either: after the change to running the error is the one from the next event,
  // not "boom".
  EXPECT_EQ(main_thread()["error"], nullptr);
  EXPECT_EQ(main_thread()["is_thinking"], false);
  session->agent_state = agent_state::Running{};
  apply({{"type", "session.error"}, {"data", json::object()}});
  // An error event without a message gets a general sentence, so the thread still shows that
  // something failed.
  EXPECT_EQ(main_thread()["error"], "Copilot could not complete the request.");
  apply({{"type", "session.usage_info"}, {"data", {{"currentTokens", 10}, {"tokenLimit", 100}}}});
  EXPECT_EQ(main_thread()["context_tokens"], 10);
  EXPECT_EQ(main_thread()["context_limit"], 100);
  apply({{"type", "session.compaction_complete"},
         {"id", "e1"},
         {"data", {{"success", false}, {"outcome", "cancelled"}, {"postCompactionTokens", -3}, {"tokenLimit", 200}}}});
  // A token count of -3 is left out and the earlier 10 stays, while the limit of 200 from the same
  // event is taken. Each value is judged by itself.
  EXPECT_EQ(main_thread()["context_tokens"], 10);
  EXPECT_EQ(main_thread()["context_limit"], 200);
  EXPECT_EQ(messages().back()["name"], "compact");
  EXPECT_EQ(flags(messages().back()), json({"cancelled"}));
}

TEST_F(CopilotEvents, CopilotRequestsOtherThanEventsAreRefused) {
  // This one has an ID, so Copilot expects a reply. An unknown method is answered with the
  // JSON-RPC code for a method that was not found.
  AgentAnswer answer = handle({{"id", 7}, {"method", "tool.call"}, {"params", json::object()}});
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.value, json({{"code", -32601}, {"message", "Tidewharf does not support this agent request."}}));
  // Without an ID this is a notification, so an unknown method is passed over and no error is
  // given.
  answer = handle({{"method", "session.lifecycle"}, {"params", json::object()}});
  EXPECT_FALSE(answer.is_error);
  // The event has no data at all, so its translation fails. The failure comes back as the JSON-RPC
  // code for an internal error, with the translation's own sentence as the message.
  AgentAnswer failed = handle({{"method", "session.event"},
                               {"params", {{"sessionId", kConversation}, {"event", {{"type", "assistant.message_delta"}}}}}});
  EXPECT_EQ(failed.value, json({{"code", -32603}, {"message", "Copilot streamed text without its message ID."}}));
}

}  // namespace
}  // namespace tidewharf::copilot_events_test
