// ACP session updates and permission requests through handle_agent_message.

#include <gtest/gtest.h>

#include "agent_messages/translation_fixture.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf::acp_translation_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The message is a notification: it has no id, unlike the one that permission builds. It is always
// addressed to kConversation, so the case that needs another session writes out its whole message
// by hand.
json update(json body) {
  return {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", kConversation}, {"update", body}}}};
}

// A null message_id leaves the messageId key out altogether. An empty string is not null and is
// sent, which is how the table of malformed updates gets its invalid message ID.
json chunk(const char* kind, json content, json message_id = nullptr) {
  json body{{"sessionUpdate", kind}, {"content", std::move(content)}};
  if (!message_id.is_null()) body["messageId"] = message_id;
  return update(body);
}

json text(const std::string& piece) { return {{"type", "text"}, {"text", piece}}; }

// The rawInput of the tool call is what the waiting tool message later shows as its command, "ls".
// The id is 5 on each call, so a repeated request differs from the first in nothing but its
// arrival.
json permission(const std::string& tool_call_id, json options) {
  return {{"jsonrpc", "2.0"},
          {"id", 5},
          {"method", "session/request_permission"},
          {"params",
           {{"sessionId", kConversation},
            {"toolCall", {{"toolCallId", tool_call_id}, {"title", "Run ls"}, {"kind", "execute"}, {"rawInput", "ls"}}},
            {"options", options}}}};
}

// The option IDs differ from the kinds on purpose: an answer of "yes" or "no" shows that the
// option was looked up by its kind and that its own ID was sent back.
const json kChoices = json::array({{{"kind", "allow_once"}, {"optionId", "yes"}, {"name", "Allow"}},
                                   {{"kind", "reject_once"}, {"optionId", "no"}, {"name", "Reject"}}});

// Lets the other tasks of the runtime run once.
Task<void> let_others_run() {
  // asio::post never continues inline. The rest of this coroutine goes into the executor's queue,
  // so handlers that are already waiting there get their turn; a loop around it polls without
  // blocking the thread.
  co_await asio::post(co_await asio::this_coro::executor, use_awaitable);
}

class AcpTranslation : public TranslationTest {
 protected:
  void SetUp() override { open_session(Agent::Gemini); }

  // Handles a message that must be refused and returns the sentence of the error. An error without
  // a "message" member gives an empty string, which then fails the caller's comparison.
  std::string failure(const json& message) {
    AgentAnswer answer = handle(message);
    EXPECT_TRUE(answer.is_error) << message.dump();
    return answer.value.value("message", "");
  }
  // A reference into the live session, so erasing an entry here changes what the handlers see.
  // std::get throws when the session does not speak ACP, so this is only for sessions opened with
  // such an agent.
  PermissionSendersById& open_requests() { return std::get<protocol::Acp>(session->protocol).permission_requests; }

  // What a waiting permission request and the messages around it did.
  struct Observed {
    bool waited = false;
    // Stays null if the request is answered before any message shows up.
    json waiting_tool;
    bool still_waiting = false;
    // Filled only when the agent completes the tool first. It stays null when the user answers,
    // and the test compares against that null.
    json completed_tool;
    // The answer to the same request sent again while the first is still open.
    std::optional<AgentAnswer> second;
    // Written by the spawned task when the first request ends. Being empty is the sign that the
    // request still waits.
    std::optional<AgentAnswer> answer;
  };

  // The request waits in its own task, as the process reader runs it; the
  // other messages of the session go on meanwhile. Without `allow` the
  // agent completes the tool before the user answers.
  Task<void> wait_for_permission(std::optional<bool> allow, Observed& seen) {
    std::optional<AgentAnswer>& answer = seen.answer;
    // The lambda captures nothing and takes all it needs as parameters. The lambda object is gone
    // after this statement while its coroutine goes on, so captures would dangle; parameters live
    // in the coroutine's frame. The answer is passed by reference, which holds because the last
    // loop below does not let this function end before it is set.
    spawn_task([](std::shared_ptr<Session> session, json request, std::optional<AgentAnswer>& out) -> Task<void> {
      out = co_await handle_agent_message(session, std::move(request));
    }(session, permission("c1", kChoices), answer));
    while (messages().empty() && !answer) co_await let_others_run();
    // The loop above ends on a message or on an answer, whichever comes first. Only a message
    // without an answer means that the request is really waiting.
    seen.waited = !answer.has_value();
    if (!messages().empty()) {
      seen.waiting_tool = {{"command", messages()[0]["command"]},
                           {"needs_approval", messages()[0]["needs_approval"]},
                           {"unread", session->document["unread"]}};
    }
    // Messages are built outside co_await: the compiler mishandles braced
    // lists of string literals inside its operand.
    json again = permission("c1", kChoices);
    // This update has output but no status, so it must leave the open request alone. The completed
    // one below differs in having the status that ends the tool.
    json partial = update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"rawOutput", "partial"}});
    json completed = update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"}});
    // Awaited directly and not in a task of its own: the repeated request has to be refused at
    // once, since nobody would answer it while this coroutine is held up here.
    seen.second = co_await handle_agent_message(session, again);
    co_await handle_agent_message(session, partial);
    // Read after both the repeated request and the partial output, so it shows that neither of
    // them ended the first request.
    seen.still_waiting = messages()[0]["needs_approval"] == true;
    if (allow) {
      // The sender is moved out and its entry erased before the answer is sent, so the map no
      // longer lists the request when the waiting task resumes. at() throws if no request for "c1"
      // is open.
      auto sender = std::move(open_requests().at("c1"));
      open_requests().erase("c1");
      sender.send(*allow);
    } else {
      // No sender is touched on this path. Handling the completed status must itself release the
      // waiting request, or the loop below would never end.
      co_await handle_agent_message(session, completed);
      seen.completed_tool = {{"completed", messages()[0]["completed"]}, {"needs_approval", messages()[0]["needs_approval"]}};
    }
    while (!answer) co_await let_others_run();
  }
};

TEST_F(AcpTranslation, PiecesWithoutAMessageIdExtendOneMessageUntilSomethingComesBetween) {
  patches_of(chunk("agent_message_chunk", text("Hel")));
  patches_of(chunk("agent_message_chunk", text("lo")));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["text"], "Hello");
  patches_of(chunk("agent_message_chunk", text("")));  // an empty piece changes nothing
  // The thought adds no message of its own, as the count of two below shows, but it ends the run:
  // "Next" starts a second message instead of making "HelloNext".
  patches_of(update({{"sessionUpdate", "agent_thought_chunk"}, {"content", text("hmm")}}));
  patches_of(chunk("agent_message_chunk", text("Next")));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1]["text"], "Next");
  patches_of(update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Read"}, {"kind", "read"}}));
  patches_of(chunk("agent_message_chunk", text("After")));
  // The four are "Hello", "Next", the tool call and "After". The tool call both takes a place in
  // the list and separates the texts around it.
  ASSERT_EQ(messages().size(), 4u);
  EXPECT_EQ(messages()[3]["text"], "After");

  // A piece that names a message of the other role is refused.
  patches_of(chunk("agent_message_chunk", text("Named"), "a-1"));
  EXPECT_EQ(failure(chunk("user_message_chunk", text("x"), "a-1")), "ACP reused a message ID for different content.");
}

TEST_F(AcpTranslation, MalformedUpdatesFailWithTheirSentence) {
  struct Case {
    json message;
    const char* sentence;
  };
  // Usage must be a whole number that is not negative, hence 1.5 and -1. The tool "c9" is unknown
  // to the session, so a tool_call for it needs a title.
  const std::vector<Case> cases = {
      {update({{"sessionUpdate", "usage_update"}, {"used", 1.5}, {"size", 10}}), "ACP returned invalid context usage."},
      {update({{"sessionUpdate", "usage_update"}, {"used", -1}, {"size", 10}}), "ACP returned invalid context usage."},
      {update({{"content", text("x")}}), "ACP returned an update without its type."},
      {chunk("agent_message_chunk", {{"type", "text"}}), "ACP returned a text chunk without text."},
      {chunk("agent_message_chunk", {{"type", "image"}}), "ACP returned an image without Base64 data."},
      {chunk("agent_message_chunk", text("x"), ""), "ACP returned an invalid message ID."},
      {update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c9"}}), "ACP returned an unknown tool without a title."},
      {update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c9"}, {"title", "x"}, {"status", "cancelled"}}),
       "ACP returned an unknown tool status."},
      {update({{"sessionUpdate", "config_option_update"}}), "ACP did not return its configuration options."},
      {update({{"sessionUpdate", "config_option_update"},
               {"configOptions", {{{"category", "model"}, {"type", "toggle"}, {"currentValue", "a"}}}}}),
       "ACP returned an invalid model selection."},
      {update({{"sessionUpdate", "available_commands_update"}, {"availableCommands", {{{"description", "x"}}}}}),
       "ACP returned a command without a name."},
      {{{"method", "session/update"}, {"params", {{"sessionId", "another"}, {"update", {{"sessionUpdate", "x"}}}}}},
       "ACP returned content for another session."},
  };
  for (const auto& c : cases) {
    // A new session for each case, so nothing that an earlier message left behind can decide the
    // next answer.
    open_session(Agent::Gemini);
    EXPECT_EQ(failure(c.message), c.sentence) << c.message.dump();
  }
}

TEST_F(AcpTranslation, ConfigurationOptionsCommandsUsageAndTitle) {
  patches_of(update({{"sessionUpdate", "config_option_update"},
                     {"configOptions",
                      {{{"id", "model"},
                        {"category", "model"},
                        {"type", "select"},
                        {"currentValue", "b"},
                        {"options", {{{"options", {{{"value", "a"}}, {{"value", "b"}}}}}, {{"value", "c"}}}}}}}}));
  EXPECT_EQ(main_thread()["model"], "b");
  // The options mix a group with a plain entry. The group's values a and b are lifted out in order
  // and c follows, giving one flat list.
  EXPECT_EQ(session->document["available_models"], json({"a", "b", "c"}));
  // No thought_level option: no effort and no effort choices.
  EXPECT_EQ(main_thread()["effort"], nullptr);
  EXPECT_EQ(session->document["available_efforts"], json::array());

  // The document already holds a command called "model" when the agent lists its own. The existing
  // entry wins over "Theirs", and the agent's other names are added after it.
  session->document["available_commands"] = json::array({{{"name", "model"}, {"description", "Built in"}}});
  patches_of(update({{"sessionUpdate", "available_commands_update"},
                     {"availableCommands",
                      {{{"name", "model"}, {"description", "Theirs"}},
                       {{"name", "review"}},
                       {{"name", "plan"}, {"description", {{"text", "Plans"}}}}}}}));
  // A description that is not text is left out.
  EXPECT_EQ(session->document["available_commands"],
            json({{{"name", "model"}, {"description", "Built in"}},
                  {{"name", "review"}, {"description", nullptr}},
                  {{"name", "plan"}, {"description", nullptr}}}));

  patches_of(update({{"sessionUpdate", "usage_update"}, {"used", 12}, {"size", 1000}}));
  EXPECT_EQ(main_thread()["context_tokens"], 12);
  EXPECT_EQ(main_thread()["context_limit"], 1000);

  // The no-break space counts as blank too, so this title has no visible text and becomes null.
  // The next title keeps its outer spaces: blankness is tested, but nothing is trimmed.
  patches_of(update({{"sessionUpdate", "session_info_update"}, {"title", " \u00a0\n"}}));
  EXPECT_EQ(session->document["title"], nullptr);
  patches_of(update({{"sessionUpdate", "session_info_update"}, {"title", " Fix it "}}));
  EXPECT_EQ(session->document["title"], " Fix it ");
}

TEST_F(AcpTranslation, AntigravityModeGivesTheApprovalMode) {
  // Each pair is the agent's mode value and the approval mode expected for it. "plan" has no
  // counterpart and gives null.
  const std::vector<std::pair<json, json>> cases = {{"default", "manual"}, {"yolo", "auto"}, {"plan", nullptr}};
  for (const auto& [value, mode] : cases) {
    open_session(Agent::Antigravity);
    patches_of(update({{"sessionUpdate", "config_option_update"},
                       {"configOptions", {{{"id", "mode"}, {"currentValue", value}}}}}));
    EXPECT_EQ(session->document["approval_mode"], mode) << value;
  }
}

TEST_F(AcpTranslation, PermissionRequestsThatAreAnsweredAtOnce) {
  struct Case {
    const char* name;
    bool running;
    json options;
    AgentAnswer expected;
  };
  // An idle session gives a regular result with the outcome "cancelled", while unusable choices
  // give an error. "allow_always" does not stand in for "allow_once", even with a proper reject
  // choice beside it.
  const std::vector<Case> cases = {
      {"idle session", false, kChoices, AgentAnswer::result({{"outcome", {{"outcome", "cancelled"}}}})},
      {"allow always only", true,
       json::array({{{"kind", "allow_always"}, {"optionId", "yes"}}, {{"kind", "reject_once"}, {"optionId", "no"}}}),
       AgentAnswer::error({{"code", -32602}, {"message", "Tidewharf requires one-time Allow and Reject choices."}})},
      {"no options", true, json::array(),
       AgentAnswer::error({{"code", -32602}, {"message", "Tidewharf requires one-time Allow and Reject choices."}})},
  };
  for (const auto& c : cases) {
    open_session(Agent::Gemini);
    if (!c.running) session->agent_state = agent_state::Idle{};
    AgentAnswer answer = handle(permission("c1", c.options));
    EXPECT_EQ(answer.is_error, c.expected.is_error) << c.name;
    EXPECT_EQ(answer.value, c.expected.value) << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
  }
  open_session(Agent::Gemini);
  // Options that are absent altogether get a different sentence from the empty array in the table
  // above.
  EXPECT_EQ(failure({{"id", 1}, {"method", "session/request_permission"}, {"params", {{"sessionId", kConversation}}}}),
            "ACP requested permission without options.");
}

TEST_F(AcpTranslation, AWaitingRequestEndsWithTheAnswerOrTheToolsEnd) {
  struct Case {
    const char* name;
    std::optional<bool> allow;  // none: the agent completes the tool first
    json result;
  };
  const std::vector<Case> cases = {
      {"allowed", true, {{"outcome", {{"outcome", "selected"}, {"optionId", "yes"}}}}},
      {"rejected", false, {{"outcome", {{"outcome", "selected"}, {"optionId", "no"}}}}},
      {"completed first", std::nullopt, {{"outcome", {{"outcome", "cancelled"}}}}},
  };
  for (const auto& c : cases) {
    open_session(Agent::Gemini);
    Observed seen;
    // The lambda refers to locals of this iteration, so the coroutine has to be finished when
    // run_async returns; the checks below read what it left in seen.
    run_async([&]() -> Task<void> { co_await wait_for_permission(c.allow, seen); });
    EXPECT_TRUE(seen.waited) << c.name;
    EXPECT_EQ(seen.waiting_tool, json({{"command", "ls"}, {"needs_approval", true}, {"unread", true}})) << c.name;
    EXPECT_EQ(seen.still_waiting, true) << c.name;
    EXPECT_EQ(seen.completed_tool, c.allow ? json(nullptr) : json({{"completed", true}, {"needs_approval", false}})) << c.name;
    ASSERT_TRUE(seen.second) << c.name;
    EXPECT_EQ(seen.second->value,
              json({{"code", -32602}, {"message", "This tool already has an unanswered permission request."}}));
    ASSERT_TRUE(seen.answer) << c.name;
    EXPECT_FALSE(seen.answer->is_error) << c.name;
    EXPECT_EQ(seen.answer->value, c.result) << c.name;
    // In the two answered cases the helper erased the entry itself. In the third the handler had
    // to do it when the tool completed.
    EXPECT_TRUE(open_requests().empty()) << c.name;
  }
}

TEST_F(AcpTranslation, UpdatesKeepWhatTheyLeaveOut) {
  patches_of(update({{"sessionUpdate", "tool_call"},
                     {"toolCallId", "c1"},
                     {"title", "Edit a.txt"},
                     {"kind", "edit"},
                     {"status", "in_progress"},
                     {"locations", {{{"path", "/w/a.txt"}}}},
                     {"content", {{{"type", "diff"}, {"path", "/w/a.txt"}, {"oldText", "a\n"}, {"newText", "b\n"}}}}}));
  // Written straight into the session's document, without a patch, to set up a tool that the user
  // has rejected before the agent reports its end.
  messages()[0]["running"] = false;
  messages()[0]["rejected"] = true;  // the user said no
  // Only the status is sent. A rejected tool stays rejected and does not turn into a failed one,
  // and the name, path, detail and changes checked below all come from the first message.
  patches_of(update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "failed"}}));
  const json& tool = messages()[0];
  EXPECT_EQ(tool["rejected"], true);
  EXPECT_EQ(tool["failed"], false);
  EXPECT_EQ(tool["name"], "patch");
  EXPECT_EQ(tool["file_path"], "/w/a.txt");
  EXPECT_EQ(tool["detail"], "Edit a.txt");
  ASSERT_EQ(tool["changes"].size(), 1u);
  EXPECT_EQ(tool["changes"][0]["before_text"], "a\n");

  // An update of a tool never started, without a title, is dropped.
  const json before = session->document;
  // A tool_call with an unknown ID and no title is an error, but a tool_call_update like this one
  // is ignored. Comparing the whole document shows that nothing at all was written.
  patches_of(update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "ghost"}, {"status", "completed"}}));
  EXPECT_EQ(session->document, before);
  patches_of(chunk("agent_message_chunk", text("x"), "text-1"));
  // Texts and tools share one set of IDs, so a tool cannot take the ID of a text already shown.
  EXPECT_EQ(failure(update({{"sessionUpdate", "tool_call"}, {"toolCallId", "text-1"}, {"title", "t"}})),
            "ACP reused a text message ID for a tool.");
}

}  // namespace
}  // namespace tidewharf::acp_translation_test
