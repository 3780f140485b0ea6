// The Claude Code permission road: a "can_use_tool" control request becomes
// a tool message that waits for the browser, and its answer goes back in the
// agent's dialect.

#include <gtest/gtest.h>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/temp_folder.hpp"
#include "agent_messages/unified_diff.hpp"
#include "permission_harness.hpp"
#include "session/agent_failure.hpp"
#include "session_life/tool_respond.hpp"

namespace tidewharf::claude_permissions_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The tests drive one pattern: a spawned task hands in the request and stays suspended, the test
// waits until claude_requests holds it, then tool_respond or a change of protocol state lets the
// task finish and fill its answer.
class ClaudePermissions : public TranslationTest {
 protected:
  // Returns null when no message has the ID. The pointer leads into the live message list, so look
  // it up again after anything that adds, removes or replaces messages.
  const json* message_with_id(const std::string& id) {
    return find_message(messages(), id);
  }
};

// Opens two requests and answers only the first. Allowing it leaves the second waiting, while
// denying it settles both. The second answer given to the same tool must then change nothing.
TEST_F(ClaudePermissions, AllowAndDenyAnswerTheAgentAndShowOnTheMessage) {
  struct Case {
    bool allow;
    json answer;
    std::vector<bool> status;
    std::vector<bool> other_status;  // a second request that was still waiting
    // None means that the second request is still open after the first is answered, and ends only
    // when the test gives it up.
    std::optional<json> other_answer;
    bool stopping;
  };
  const std::vector<Case> cases = {
      {true, {{"behavior", "allow"}, {"updatedInput", {{"command", "ls"}}}}, only("running"), only("needs_approval"),
       std::nullopt, false},
      // A denial interrupts the turn, and every other open request goes with it.
      {false, {{"behavior", "deny"}, {"message", ""}, {"interrupt", true}}, only("rejected"), only("cancelled"),
       json{{"behavior", "deny"}, {"message", ""}, {"interrupt", true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allow ? "allow" : "deny");
    open_session();
    std::optional<AgentAnswer> answer, other;
    std::size_t requests_left = 0;
    run_async([&]() -> Task<void> {
      // Both tasks stay suspended until their request is settled. Their results go to variables
      // outside the coroutine, which outlive it and are checked after run_async.
      spawn_task(handle_into(session, can_use_tool("toolu_1"), &answer));
      spawn_task(handle_into(session, can_use_tool("toolu_2", "Bash", {{"command", "pwd"}}), &other));
      // An early answer also ends the wait, so a request refused by mistake is reported by the
      // next checks and not as a wait that ran out.
      auto condition_1 = [&] { return claude_requests(*session).size() == 2 || answer || other; };
      const bool reached_1 = co_await until(condition_1);
      EXPECT_TRUE(reached_1);
      EXPECT_FALSE(answer || other);
      const json* waiting = message_with_id("toolu_1");
      EXPECT_TRUE(waiting != nullptr);
      // Leaves the coroutine before the null pointer is read; EXPECT alone would carry on.
      if (waiting == nullptr) co_return;
      EXPECT_EQ(status_of(*waiting), only("needs_approval"));
      EXPECT_EQ((*waiting)["reason"], "Bash needs approval");
      EXPECT_EQ(session->document["unread"], true);

      tool_respond(*session, kConversation, "toolu_1", c.allow);
      // After an approval the second request has no answer to wait for, so only the denial waits
      // for both.
      auto condition_2 = [&] { return answer.has_value() && (c.allow || other.has_value()); };
      const bool reached_2 = co_await until(condition_2);
      EXPECT_TRUE(reached_2);
      const json before_second = session->document;
      // Sends the opposite answer for a tool already settled. Its request has left the table, so
      // the first decision stands and the document stays as it was.
      tool_respond(*session, kConversation, "toolu_1", !c.allow);
      EXPECT_EQ(session->document, before_second);
      // Counted before the protocol state is replaced below, because a new state starts with no
      // requests and would hide the difference between one left and none.
      requests_left = claude_requests(*session).size();
      // Releases what still waits.
      session->protocol = protocol_for(Agent::ClaudeCode);
      auto condition_3 = [&] { return other.has_value(); };
      const bool reached_3 = co_await until(condition_3);
      EXPECT_TRUE(reached_3);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->is_error);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_EQ(status_of(*message_with_id("toolu_1")), c.status);
    EXPECT_EQ(status_of(*message_with_id("toolu_2")), c.other_status);
    ASSERT_TRUE(other.has_value());
    // The approved case expects the text of a request given up, since the second task is released
    // by the test itself and never by a browser.
    EXPECT_EQ(other->value, c.other_answer ? *c.other_answer : json("The permission request is no longer pending."));
    EXPECT_EQ(std::holds_alternative<agent_state::Stopping>(session->agent_state), c.stopping);
    // A denial records the conversation in denied_turns along with the move to Stopping; an
    // approval does neither.
    EXPECT_EQ(session->denied_turns.contains(kConversation), c.stopping);
    EXPECT_EQ(requests_left, c.allow ? 1u : 0u);
  }
}

// Claude Code's reason may be any JSON; the card, which reads it as text,
// shows it only when it is.
TEST_F(ClaudePermissions, AReasonThatIsNotTextIsLeftOut) {
  // The first and third cases hold the very sentence the last one shows, but inside an object and
  // an array. Only a bare string reaches the card, and the rest become null.
  const std::vector<std::pair<json, json>> cases = {
      {json{{"type", "rule"}, {"reason", "Bash needs approval"}}, nullptr},
      {json(3), nullptr},
      {json::array({"Bash needs approval"}), nullptr},
      {json("Bash needs approval"), json("Bash needs approval")},
  };
  for (const auto& c : cases) {
    const json& shown = c.second;
    SCOPED_TRACE(c.first.dump());
    open_session();
    json request = can_use_tool("toolu_1");
    request["decision_reason"] = c.first;
    std::optional<AgentAnswer> answer;
    run_async([&]() -> Task<void> {
      spawn_task(handle_into(session, request, &answer));
      // Accepting an early answer as well lets the checks below tell a refused request from one
      // that never arrived: an odd reason must not stop the tool from being shown.
      auto asked = [&] { return !claude_requests(*session).empty() || answer; };
      const bool reached = co_await until(asked);
      EXPECT_TRUE(reached);
      const json* waiting = message_with_id("toolu_1");
      EXPECT_TRUE(waiting != nullptr);
      if (waiting != nullptr) {
        EXPECT_EQ(status_of(*waiting), only("needs_approval"));
        EXPECT_EQ((*waiting)["reason"], shown);
      }
      // Settles the request so that its task has finished before the next case opens another
      // session.
      tool_respond(*session, kConversation, "toolu_1", true);
      auto answered = [&] { return answer.has_value(); };
      const bool done = co_await until(answered);
      EXPECT_TRUE(done);
    });
  }
}

// Each case differs from a valid request, or from an open session, in one point. The refusal must
// leave no trace: the document is unchanged and no request stays in the table.
TEST_F(ClaudePermissions, RequestsThatAreRefusedAtOnce) {
  // Takes the request by value and returns the changed copy. A discarded value means "remove the
  // key"; null could not serve as that mark because it is a JSON value a request may hold.
  auto with = [](json request, const std::string& key, json value) {
    if (value.is_discarded()) {
      request.erase(key);
    } else {
      request[key] = std::move(value);
    }
    return request;
  };
  const json gone = json::value_t::discarded;
  struct Case {
    std::string name;
    json request;
    std::function<void(Session&)> arrange;
    AgentAnswer expected;
  };
  // A request without a subtype gets an empty result, while an unknown subtype is an error. The
  // tool name of 7 shows that a value of the wrong type counts as missing.
  const std::vector<Case> cases = {
      {"no_subtype", with(can_use_tool("t"), "subtype", gone), nullptr, AgentAnswer::result(nullptr)},
      {"other_subtype", with(can_use_tool("t"), "subtype", "hook_callback"), nullptr,
       AgentAnswer::error("Tidewharf does not support this Claude Code request.")},
      {"no_tool_id", with(can_use_tool("t"), "tool_use_id", gone), nullptr,
       AgentAnswer::error("Claude Code requested permission without a tool ID.")},
      {"empty_tool_id", can_use_tool(""), nullptr,
       AgentAnswer::error("Claude Code requested permission without a tool ID.")},
      {"no_tool_name", with(can_use_tool("t"), "tool_name", 7), nullptr,
       AgentAnswer::error("Claude Code requested permission without a tool name.")},
      {"ask_user_question", can_use_tool("t", "AskUserQuestion"), nullptr,
       AgentAnswer::error("AskUserQuestion is disabled in Tidewharf. Ask the user in a normal conversation message.")},
      {"input_not_object", with(can_use_tool("t"), "input", "ls"), nullptr,
       AgentAnswer::error("Claude Code requested permission without valid tool input.")},
      {"conversation_not_open", can_use_tool("t"),
       [](Session& s) { s.document["threads"].erase(s.conversation_id); },
       AgentAnswer::error("Claude Code requested permission before its conversation opened.")},
      {"id_of_a_text_message", can_use_tool("t"),
       [](Session& s) {
         // Gives an ordinary text message the same ID, "t", as the tool in the request. The
         // request must not turn that message into a tool.
         s.document["threads"][s.conversation_id]["messages"].push_back(
             {{"id", "t"}, {"type", "assistant"}, {"text", "hello"}});
       },
       AgentAnswer::error("Claude Code requested permission for a text message.")},
      {"session_closed", can_use_tool("t"), [](Session& s) { s.agent_state = agent_state::Exited{}; },
       AgentAnswer::error({{"code", -32000}, {"message", "The session is closed."}})},
      // The tool call itself does not convert: its sentence is the answer.
      {"edit_without_new_text", can_use_tool("t", "Edit", {{"file_path", "notes.txt"}, {"old_string", "two"}}),
       nullptr, AgentAnswer::error("Claude Code returned an edit without its replacement text.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    // Most cases leave this empty, and calling an empty std::function throws.
    if (c.arrange) c.arrange(*session);
    // Copied after the arrangement, so that the test's own changes are not taken for changes made
    // by the request.
    const json before = session->document;
    // No browser answers here, so this returns only because the request is refused without
    // waiting.
    AgentAnswer answer = handle(c.request);
    EXPECT_EQ(answer.is_error, c.expected.is_error);
    EXPECT_EQ(answer.value, c.expected.value);
    EXPECT_EQ(session->document, before);
    EXPECT_TRUE(claude_requests(*session).empty());
  }
}

// The table holds one request per tool. A second one must not take the place of the first, whose
// task would then lose its answer.
TEST_F(ClaudePermissions, ASecondRequestForAWaitingToolIsRefusedAndTheFirstKeepsWaiting) {
  open_session();
  std::optional<AgentAnswer> first;
  run_async([&]() -> Task<void> {
    spawn_task(handle_into(session, can_use_tool("toolu_1"), &first));
    auto condition_3 = [&] { return !claude_requests(*session).empty() || first; };
    const bool reached_3 = co_await until(condition_3);
    EXPECT_TRUE(reached_3);
    json again = can_use_tool("toolu_1");
    // Awaited directly, unlike the first request, because a refusal comes back without waiting for
    // the browser.
    AgentAnswer second = co_await handle_agent_message(session, again);
    EXPECT_TRUE(second.is_error);
    EXPECT_EQ(second.value, "Claude Code requested overlapping permissions for the same tool.");
    EXPECT_FALSE(first.has_value());
    // The answer has to reach the first request, which shows that the refused one left its entry
    // alone.
    tool_respond(*session, kConversation, "toolu_1", true);
    auto condition_4 = [&] { return first.has_value(); };
    const bool reached_4 = co_await until(condition_4);
    EXPECT_TRUE(reached_4);
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->value["behavior"], "allow");
}

// A thread keeps at most 100 messages, and the patch that appends a tool also removes the surplus.
// With 102 held, the tool makes 103 and three go; with 99 it makes exactly 100 and none do. A tool
// already shown is replaced where it stands, so the count stays the same.
TEST_F(ClaudePermissions, PlacementReplacesTheToolOrAppendsWithinTheThreadsLimit) {
  struct Case {
    std::string name;
    std::size_t held;         // messages in the thread before
    bool tool_already_shown;  // the last held message is the tool itself
    std::size_t removed;      // leading messages removed by the same patch
  };
  const std::vector<Case> cases = {
      {"appended", 3, false, 0},
      {"replaced_in_place", 3, true, 0},
      {"hundredth", 99, false, 0},
      {"hundred_and_first", 100, false, 1},
      {"over_the_limit_already", 102, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    json held = json::array();
    for (std::size_t i = 0; i < c.held; ++i) {
      held.push_back({{"id", "m" + std::to_string(i)}, {"type", "assistant"}, {"text", "x"}});
    }
    // Puts the tool in the last place, as a running call without the other flags. The permission
    // request then has to replace the whole message.
    if (c.tool_already_shown) held.back() = {{"id", "toolu_1"}, {"type", "tool"}, {"name", "Bash"}, {"running", true}};
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages", held)}).ok());
    // Takes the patches sent so far, including the one that filled the thread, so that the next
    // reading starts with the request's own.
    browsers[0].patches();
    std::optional<AgentAnswer> answer;
    std::vector<json> seen;
    run_async([&]() -> Task<void> {
      spawn_task(handle_into(session, can_use_tool("toolu_1"), &answer));
      auto condition_5 = [&] { return !claude_requests(*session).empty() || answer; };
      const bool reached_5 = co_await until(condition_5);
      EXPECT_TRUE(reached_5);
      // Read while the request still waits, so patches that come from giving it up are not mixed
      // in.
      seen = browsers[0].patches();
      // Replacing the protocol state drops its table of open requests. The waiting task then ends
      // with the "no longer pending" text, and no coroutine is left suspended when the case is
      // over.
      session->protocol = protocol_for(Agent::ClaudeCode);
      auto condition_6 = [&] { return answer.has_value(); };
      const bool reached_6 = co_await until(condition_6);
      EXPECT_TRUE(reached_6);
    });
    ASSERT_FALSE(seen.empty());
    const json& patch = seen.front();
    // For example, 3 held and one appended give 4, while 102 held give min(103, 100) = 100.
    const std::size_t expected_size = c.tool_already_shown ? c.held : std::min<std::size_t>(c.held + 1, 100);
    EXPECT_EQ(messages().size(), expected_size);
    EXPECT_EQ(messages().back()["id"], "toolu_1");
    // The tool is placed first and the surplus removed afterwards, so the list is briefly over the
    // limit inside the patch. The unread mark comes last.
    EXPECT_EQ(patch.front()["op"], c.tool_already_shown ? "replace" : "add");
    std::size_t removes = 0;
    for (const json& op : patch) removes += op["op"] == "remove" ? 1 : 0;
    EXPECT_EQ(removes, c.removed);
    EXPECT_EQ(patch.back(), json({{"op", "replace"}, {"path", "/unread"}, {"value", true}}));
    // The request was given up with nobody to answer it.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, "The permission request is no longer pending.");
  }
}

// The change on the card is worked out from the files on disk before the tool has run. Where no
// such change can be formed, the message keeps what the tool call alone converts to.
TEST_F(ClaudePermissions, WriteAndEditRequestsShowTheProposedChange) {
  TempFolder folder;
  folder.write("notes.txt", "one\ntwo\n");
  folder.write("twice.txt", "x\nx\n");
  // An existing but empty file counts as created once it gets content, just like a missing one.
  // Writing nothing into it does not, as the two write_empty_file cases show.
  folder.write("empty.txt", "");
  struct Case {
    std::string name;
    std::string tool;
    json input;
    std::optional<json> change;  // none: the message keeps its converted form
  };
  // Builds the whole expected change. The patch comes from diff_texts, so a case tests which two
  // texts are compared and not how a diff is written. The text after the change is left null,
  // because the patch carries it.
  auto change = [](std::string path, std::string before, std::string after, bool created) {
    return json{{"path", path},          {"new_path", nullptr}, {"patch", diff_texts(before, after)},
                {"before_text", before}, {"after_text", nullptr}, {"created", created},
                {"deleted", false},      {"fragment", false}};
  };
  const std::string absolute = (folder.root() / "notes.txt").string();
  // In twice.txt "x" occurs twice, so an edit without replace_all has no single place to change
  // and proposes nothing; with replace_all both lines become "y". The last case names a folder,
  // which has no text to compare. The path is shown as the agent gave it, relative or absolute.
  const std::vector<Case> cases = {
      {"write_existing", "Write", {{"file_path", "notes.txt"}, {"content", "one\n"}},
       change("notes.txt", "one\ntwo\n", "one\n", false)},
      {"write_absolute_path", "Write", {{"file_path", absolute}, {"content", "one\n"}},
       change(absolute, "one\ntwo\n", "one\n", false)},
      {"write_missing_file", "Write", {{"file_path", "new.txt"}, {"content", "a\nb\n"}},
       change("new.txt", "", "a\nb\n", true)},
      {"write_empty_file", "Write", {{"file_path", "empty.txt"}, {"content", "a\n"}},
       change("empty.txt", "", "a\n", true)},
      {"write_empty_file_empty_content", "Write", {{"file_path", "empty.txt"}, {"content", ""}},
       change("empty.txt", "", "", false)},
      {"edit_once", "Edit", {{"file_path", "notes.txt"}, {"old_string", "two"}, {"new_string", "2"}},
       change("notes.txt", "one\ntwo\n", "one\n2\n", false)},
      {"edit_twice_without_replace_all", "Edit", {{"file_path", "twice.txt"}, {"old_string", "x"}, {"new_string", "y"}},
       std::nullopt},
      {"edit_replace_all", "Edit",
       {{"file_path", "twice.txt"}, {"old_string", "x"}, {"new_string", "y"}, {"replace_all", true}},
       change("twice.txt", "x\nx\n", "y\ny\n", false)},
      {"directory", "Write", {{"file_path", "."}, {"content", "a"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    // Relative paths are resolved against the thread's working folder, so it has to point at the
    // temporary folder before the request comes in.
    main_thread()["cwd"] = folder.root().string();
    std::optional<AgentAnswer> answer;
    run_async([&]() -> Task<void> {
      spawn_task(handle_into(session, can_use_tool("toolu_1", c.tool, c.input), &answer));
      auto condition_7 = [&] { return !claude_requests(*session).empty() || answer; };
      const bool reached_7 = co_await until(condition_7);
      EXPECT_TRUE(reached_7);
      session->protocol = protocol_for(Agent::ClaudeCode);
      auto condition_8 = [&] { return answer.has_value(); };
      const bool reached_8 = co_await until(condition_8);
      EXPECT_TRUE(reached_8);
    });
    const json* message = message_with_id("toolu_1");
    ASSERT_NE(message, nullptr);
    if (c.change) {
      // Exactly one change is expected, and no detail beside it.
      EXPECT_EQ((*message)["changes"], json::array({*c.change}));
      EXPECT_EQ((*message)["detail"], nullptr);
    } else {
      // As converted from the tool call alone.
      json record = {{"type", "assistant"},
                     {"message",
                      {{"content", json::array({{{"type", "tool_use"},
                                                 {"id", "toolu_1"},
                                                 {"name", c.tool},
                                                 {"input", c.input}}})}}}};
      // The expected values come from the converter itself, given the same call. This pins down
      // that the permission step adds nothing of its own when it cannot propose a change.
      auto converted = convert_conversation_item(Agent::ClaudeCode, record);
      // Stops here on a failed conversion, before the result is read.
      ASSERT_TRUE(converted.ok());
      EXPECT_EQ((*message)["changes"], converted->at(0)["changes"]);
      EXPECT_EQ((*message)["detail"], converted->at(0)["detail"]);
    }
  }
}

TEST_F(ClaudePermissions, ARequestThatCannotBeShownIsGivenUpAtOnce) {
  open_session();
  // A document that refuses the patch: its `unread` member is gone.
  session->document.erase("unread");
  const json before = session->document;
  // Returns although nobody answers: since the browser was never shown the tool, the request is
  // dropped and not left waiting.
  AgentAnswer answer = handle(can_use_tool("toolu_1"));
  EXPECT_TRUE(answer.is_error);
  EXPECT_EQ(answer.value, "The permission request is no longer pending.");
  EXPECT_TRUE(claude_requests(*session).empty());
  // The patch places the tool before it replaces `unread`, so the failure comes after an operation
  // that could have worked. The document must still be untouched, which means a patch applies as a
  // whole or not at all.
  EXPECT_EQ(session->document, before);
}

// Withdrawn by the agent, the tool shows no status at all. When the document
// refuses that change (here the tool message has lost a status flag), the
// browsers' copy would silently go out of step: the agent is ended instead,
// with the reason shown.
TEST_F(ClaudePermissions, AWithdrawnRequestLeavesTheToolWithoutStatus) {
  for (const bool flag_lost : {false, true}) {
    SCOPED_TRACE(flag_lost ? "flag_lost" : "settled");
    open_session();
    std::optional<AgentAnswer> answer;
    run_async([&]() -> Task<void> {
      spawn_task(handle_into(session, can_use_tool("toolu_1"), &answer));
      auto condition_9 = [&] { return !claude_requests(*session).empty() || answer; };
      const bool reached_9 = co_await until(condition_9);
      EXPECT_TRUE(reached_9);
      if (flag_lost) {
        // Erases the flag in the document directly, without a patch. Clearing the status later
        // replaces each flag, and this one is no longer there to replace.
        if (auto index = find_message_index(messages(), "toolu_1")) messages()[*index].erase("failed");
      }
      // The notice carries the withdrawn request inside it, with the tool ID that leads to the
      // waiting entry.
      json notice = {{"type", "control_cancel_request"}, {"request_id", "r1"}, {"request", can_use_tool("toolu_1")}};
      AgentAnswer settled = co_await handle_agent_message(session, notice);
      // The notice gets an empty result in both runs, even when clearing the status fails and ends
      // the agent.
      EXPECT_EQ(settled.value, nullptr);
      // Withdrawal must also release the task that waits on the first request; what it returns is
      // not checked here.
      auto condition_10 = [&] { return answer.has_value(); };
      const bool reached_10 = co_await until(condition_10);
      EXPECT_TRUE(reached_10);
    });
    EXPECT_TRUE(claude_requests(*session).empty());
    if (flag_lost) {
      EXPECT_TRUE(is_ended(session->agent_state));
      EXPECT_EQ(main_thread()["error"], "The agent process failed. Replace target does not exist.");
      continue;
    }
    EXPECT_FALSE(is_ended(session->agent_state));
    // All six status flags are false, unlike only(...), which leaves one of them set.
    EXPECT_EQ(status_of(*message_with_id("toolu_1")), std::vector<bool>(6, false));
    // A later answer from the browser finds nothing to answer.
    const json before = session->document;
    tool_respond(*session, kConversation, "toolu_1", true);
    EXPECT_EQ(session->document, before);
  }
}

// Each case answers "allow" for something that is not open. Had it reached the request by mistake,
// the agent's answer would hold "allow", which none of the expected answers do.
TEST_F(ClaudePermissions, AnswersThatFindNoOpenRequestChangeNothing) {
  struct Case {
    std::string name;
    std::string thread_id;
    std::string message_id;
    std::function<void(Session&)> arrange;
    json answer;  // once the test gives the request up
  };
  const json given_up = "The permission request is no longer pending.";
  // The second case uses the right message ID under another thread, so a match needs both. In the
  // last, the agent's exit has already denied the request, and its answer is that denial and not
  // the text of one given up.
  const std::vector<Case> cases = {
      {"unknown_tool", kConversation, "toolu_unknown", nullptr, given_up},
      {"other_thread", "child", "toolu_1", nullptr, given_up},
      // The agent's end refused the request as the process went.
      {"agent_ended", kConversation, "toolu_1",
       [](Session& s) { handle_agent_exit(s, ExitOutcome(ExitStatus{1}), ""); },
       {{"behavior", "deny"}, {"message", ""}, {"interrupt", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    std::optional<AgentAnswer> answer;
    run_async([&]() -> Task<void> {
      spawn_task(handle_into(session, can_use_tool("toolu_1"), &answer));
      auto condition_11 = [&] { return !claude_requests(*session).empty() || answer; };
      const bool reached_11 = co_await until(condition_11);
      EXPECT_TRUE(reached_11);
      if (c.arrange) c.arrange(*session);
      // Copied after the arrangement, since the agent's exit changes the document itself and only
      // the late answer is under test.
      const json before = session->document;
      tool_respond(*session, c.thread_id, c.message_id, true);
      EXPECT_EQ(session->document, before);
      // Gives up the request in the first two cases, where it still waits. In the last it has been
      // settled by the exit, and this changes nothing about its answer.
      session->protocol = protocol_for(Agent::ClaudeCode);
      auto condition_12 = [&] { return answer.has_value(); };
      const bool reached_12 = co_await until(condition_12);
      EXPECT_TRUE(reached_12);
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value, c.answer);
  }
}

}  // namespace
}  // namespace tidewharf::claude_permissions_test
