/*
 * Feeds single Claude Code stream objects to the translation and checks three results: the answer
 * the agent gets, the patches a subscribed browser receives, and the session left behind. The
 * builders at the top shape the records, the fixture opens a session before a test, and the tests
 * push records through `handle` when the answer matters or `patches_of` when the patches do. State
 * carries over from one record to the next within a session, so the order of calls is part of what
 * is tested. Tests that loop over cases therefore open a new session for each case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "agent_messages/claude_turn.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "session/queue_entry.hpp"
#include "support/json_array_of.hpp"

namespace tidewharf::claude_translation_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The session ID is filled in only when the caller gave none, so a case can pass "other" to pose
// as another session. The type is set afterwards in any case and wins over a "type" among the
// members.
json object_of(const std::string& type, json members = json::object()) {
  members["type"] = type;
  if (!members.contains("session_id")) members["session_id"] = kConversation;
  return members;
}
// The extra members land beside "event" in the outer object, not inside it; that is where a case
// puts a block's "uuid" or a foreign "session_id".
json event_of(json event, json members = json::object()) {
  members["event"] = std::move(event);
  return object_of("stream_event", std::move(members));
}
// The content may be a plain string or an array of blocks. With a single text block the resulting
// message takes the record's UUID as its ID, which is how later tests aim a record at a message
// the thread already holds.
json assistant_of(json content, const std::string& uuid = "a1") {
  return object_of("assistant", {{"uuid", uuid}, {"message", {{"content", std::move(content)}}}});
}
json user_of(json content, const std::string& uuid = "u1") {
  return object_of("user", {{"uuid", uuid}, {"message", {{"content", std::move(content)}}}});
}
// A braced list of blocks is the content array, however many it holds.
json assistant_of(std::initializer_list<json> blocks, const std::string& uuid = "a1") {
  // Bracing the list into json directly could turn a single block into the content itself instead
  // of an array of one, so the array is built explicitly before the other overload takes it.
  return assistant_of(testing_support::json_array_of(blocks), uuid);
}
json user_of(std::initializer_list<json> blocks, const std::string& uuid = "u1") {
  return user_of(testing_support::json_array_of(blocks), uuid);
}
// Nothing but the type is filled in, so a case can leave out "tool_use_id" or give a member the
// wrong type and have exactly that reach the translation.
json tool_result(json members) {
  members["type"] = "tool_result";
  return members;
}
// Inside this namespace this hides the three-argument `text_message` of the shared turn header;
// the role here is fixed to assistant.
json text_message(const std::string& id, const std::string& text) {
  return {{"id", id}, {"role", "assistant"}, {"type", "text"}, {"text", text}, {"images", json::array()}};
}
// Builds a complete tool card, since the tests compare and update whole messages. The name
// "compact" makes it the card of a compaction, which ends differently from a command.
json tool_message(const std::string& id, const std::string& flag, const std::string& name = "command") {
  json message{{"id", id}, {"role", "assistant"}, {"type", "tool"}, {"name", name}, {"changes", json::array()}};
  // Compares the text of the flag with each name, so exactly one of the six is true for a known
  // flag. A misspelt flag would leave them all false without any error.
  for (const char* each : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) message[each] = flag == each;
  // These fields are present and null rather than missing.
  for (const char* each : {"error", "reason", "command", "file_path", "detail", "output", "signal", "duration_ms", "exit_code"}) {
    message[each] = nullptr;
  }
  return message;
}

// Holds the steps shared by the tests; the session, its browsers and the paths come from the base
// fixture.
class ClaudeTranslation : public TranslationTest {
 protected:
  void SetUp() override { open_session(); }
  // Replaces the main thread's whole message list, so earlier messages are gone and the indexes
  // start again at 0. It publishes the list as a patch instead of writing to the document, which
  // keeps the browser's copy in step.
  void hold(std::vector<json> held) {
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages", json(std::move(held)))}).ok());
    // Takes the patch just published off the browser, so that a later `patches_of` reports only
    // what its own record caused.
    browsers.at(0).patches();
  }
  void run_turn() {
    session->agent_state = agent_state::Running{};
    ASSERT_TRUE(refresh_status_flags(*session).ok());
    browsers.at(0).patches();
  }
};

// One refused object with the exact sentence expected for it. `before` runs on the freshly opened
// session ahead of the message and does nothing unless a case needs special state.
struct MalformedCase {
  json message;
  std::string sentence;
  std::function<void(Session&)> before = [](Session&) {};
};

// Erases the thread from the document directly, without a patch, to put the session in the state
// before its conversation opened.
void drop_main_thread(Session& session) { session.document["threads"].erase(kConversation); }

TEST_F(ClaudeTranslation, MalformedObjectsFailWithTheirSentence) {
  // The largest unsigned 64-bit number. Adding the single cached token of the case that uses it
  // would wrap the sum to 0, so the count has to be refused rather than stored.
  const json huge = std::numeric_limits<std::uint64_t>::max();
  const std::vector<MalformedCase> cases = {
      {object_of("system", {{"subtype", "status"}, {"status", "requesting"}, {"session_id", "other"}}),
       "Claude Code reported model activity for another session."},
      {event_of({{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", huge}, {"cache_read_input_tokens", 1}}}}}}),
       "Claude Code returned an invalid context token count."},
      {object_of("system", {{"subtype", "init"}, {"session_id", "other"}, {"model", "m"}, {"cwd", "/w"}}),
       "Claude Code returned initialization data for another session."},
      {object_of("system", {{"subtype", "init"}, {"model", "m"}, {"cwd", "/w"}}),
       "Claude Code returned initialization data before its conversation opened.", drop_main_thread},
      {object_of("system", {{"subtype", "init"}, {"model", "m"}}), "Claude Code did not report its model and working directory."},
      {event_of({{"type", "content_block_stop"}}, {{"session_id", "other"}}),
       "Claude Code returned a stream event for another session."},
      {event_of({{"type", "content_block_stop"}}), "Claude Code streamed text before its conversation opened.", drop_main_thread},
      {event_of({{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", ""}}}}, {{"uuid", ""}}),
       "Claude Code started a text block without an event UUID."},
      {event_of({{"type", "content_block_start"}, {"content_block", {{"type", "text"}}}}, {{"uuid", "e"}}),
       "Claude Code started a text block without text."},
      {event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}}}}),
       "Claude Code returned a text chunk without text."},
      {event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "x"}}}}),
       "Claude Code streamed text without starting a text block."},
      {event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "x"}}}}),
       "The streamed Claude Code message is missing.", [](Session& s) { claude_protocol(s).streaming_message_id = "gone"; }},
      {object_of("result", {{"session_id", "other"}, {"is_error", false}, {"subtype", "success"}}),
       "Claude Code returned a result for another session."},
      {object_of("result", {{"is_error", "no"}, {"subtype", "success"}}), "Claude Code returned an invalid conversation result."},
      {object_of("result", {{"is_error", false}}), "Claude Code returned an invalid conversation result."},
      {object_of("result", {{"is_error", true}, {"subtype", "error"}, {"errors", {"fine", 2}}}),
       "Claude Code returned an invalid error message."},
      {assistant_of({{{"type", "text"}, {"text", "x"}}}), "Claude Code returned conversation content before its session opened.",
       drop_main_thread},
      {assistant_of({{{"type", "tool_use"}, {"id", "m1"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}}),
       "Claude Code reused a text message ID for a tool.",
       [](Session& s) { s.document["threads"][kConversation]["messages"].push_back(text_message("m1", "x")); }},
      {user_of({tool_result({{"content", "x"}})}), "Claude Code returned a tool result without its tool ID."},
      {user_of({tool_result({{"tool_use_id", "t"}, {"is_error", "yes"}})}), "Claude Code returned an invalid tool result error flag."},
      {user_of({tool_result({{"tool_use_id", "t"}, {"content", 5}})}), "Claude Code returned invalid tool output."},
      {user_of({tool_result({{"tool_use_id", "m1"}, {"content", "x"}})}), "Claude Code returned a tool result for a text message.",
       [](Session& s) { s.document["threads"][kConversation]["messages"].push_back(text_message("m1", "x")); }},
      // The record converter's own sentences reach the agent the same way.
      {user_of({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", json::object()}}}),
       "Claude Code returned a tool call in a user message."},
  };
  for (const auto& c : cases) {
    // A refusal ends the agent and leaves an error on the thread, so the next case needs a session
    // of its own.
    open_session();
    c.before(*session);
    AgentAnswer answer = handle(c.message);
    EXPECT_TRUE(answer.is_error) << c.message.dump();
    EXPECT_EQ(answer.value, json({{"code", -32603}, {"message", c.sentence}})) << c.message.dump();
    // Cases that dropped the main thread have nowhere to show the error; for them the answer and
    // the ended agent are the whole outcome.
    if (session->document["threads"].contains(kConversation)) {
      // The session shows why its agent was given up, and the agent is ended.
      EXPECT_EQ(main_thread()["error"], "The agent process failed. " + c.sentence);
    }
    EXPECT_TRUE(is_ended(session->agent_state)) << c.message.dump();
  }
}

TEST_F(ClaudeTranslation, ThinkingFollowsTheTurnAndIsPublishedOnlyOnChange) {
  // The same object is sent twice: the first changes the flag and gives one patch with one
  // operation, the second finds it already true and publishes nothing.
  const json requesting = object_of("system", {{"subtype", "status"}, {"status", "requesting"}});
  EXPECT_EQ(patches_of(requesting), std::vector<json>{json::array({{{"op", "replace"}, {"path", thread() + "/is_thinking"}, {"value", true}}})});
  EXPECT_TRUE(patches_of(requesting).empty());
  // Outside a turn, even the start of a message means no thinking.
  session->agent_state = agent_state::Idle{};
  // This event carries no usage, so the thinking flag is the only thing it can change.
  EXPECT_EQ(patches_of(event_of({{"type", "message_start"}})),
            std::vector<json>{json::array({{{"op", "replace"}, {"path", thread() + "/is_thinking"}, {"value", false}}})});
  // A sub-agent's objects change nothing at all, not even the end of an answer.
  session->agent_state = agent_state::Running{};
  // Without "parent_tool_use_id" this result would end the turn. The state is checked afterwards
  // because an unchanged document alone would not show that the turn is still running.
  EXPECT_TRUE(patches_of(object_of("result", {{"parent_tool_use_id", "toolu_9"}, {"is_error", false}, {"subtype", "success"}})).empty());
  EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
}

TEST_F(ClaudeTranslation, ContextTokensCountInputAndCache) {
  // Wraps a usage object in the start of a message. The steps below share one session, so each
  // expected count also shows whether the previous one was kept.
  auto usage_event = [](json usage) { return event_of({{"type", "message_start"}, {"message", {{"usage", std::move(usage)}}}}); };
  patches_of(usage_event({{"input_tokens", 7}}));
  EXPECT_EQ(main_thread()["context_tokens"], 7);
  patches_of(usage_event({{"cache_read_input_tokens", 500}}));
  EXPECT_EQ(main_thread()["context_tokens"], 7);  // no input count, no change
  // An input count of 0 is still a count, so the sum is made: 0 + 500. The negative cache count is
  // left out; adding it would have given 497.
  patches_of(usage_event({{"input_tokens", 0}, {"cache_read_input_tokens", 500}, {"cache_creation_input_tokens", -3}}));
  EXPECT_EQ(main_thread()["context_tokens"], 500);
  // A fraction is no valid count and is passed over, leaving 500 in place. Unlike the sum that
  // overflows, it does not fail the agent.
  patches_of(usage_event({{"input_tokens", 1.5}}));
  EXPECT_EQ(main_thread()["context_tokens"], 500);
}

TEST_F(ClaudeTranslation, StreamedTextIsAppendedChunkByChunk) {
  // The start of a text block adds a message with empty text at once, and the chunks that follow
  // are appended to it by its index.
  patches_of(event_of({{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", ""}}}}, {{"uuid", "s1"}}));
  ASSERT_EQ(messages().size(), 1u);
  const std::string path = thread() + "/messages/0/text";
  // Ten million characters in a single chunk, to show that a large append arrives whole.
  const std::string big(10'000'000, 'x');
  // The first chunk also marks the session unread, in the same patch as the text and after it.
  EXPECT_EQ(patches_of(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "a"}}}})),
            std::vector<json>({json::array({{{"op", "append"}, {"path", path}, {"value", "a"}},
                                            {{"op", "replace"}, {"path", "/unread"}, {"value", true}}})}));
  // Unread already: the chunk alone.
  EXPECT_EQ(patches_of(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "c"}}}})),
            std::vector<json>({json::array({{{"op", "append"}, {"path", path}, {"value", "c"}}})}));
  // An empty chunk is valid but would change nothing, so no patch goes out.
  EXPECT_TRUE(patches_of(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", ""}}}})).empty());
  patches_of(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", big}}}}));
  // The bytes after the letter form one UTF-8 character of several bytes, which has to come
  // through unchanged.
  patches_of(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "b\xEF\xBF\xBD"}}}}));
  // The text is the chunks in the order they came: "a", "c", nothing for the empty one, the large
  // one, and the last.
  EXPECT_EQ(messages()[0]["text"], "ac" + big + "b\xEF\xBF\xBD");

  // Once the block has ended, a chunk has nowhere to go.
  patches_of(event_of({{"type", "content_block_stop"}}));
  // The end of the block let go of the streamed message, so this chunk gets the same sentence as
  // one that never had a block.
  auto answer = handle(event_of({{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "late"}}}}));
  EXPECT_EQ(answer.value["message"], "Claude Code streamed text without starting a text block.");
}

TEST_F(ClaudeTranslation, ToolResultsKeepARefusalAndShowTheirOutput) {
  // The list order gives the indexes used below: the refused command is 0 and the two running ones
  // are 1 and 2.
  hold({tool_message("t1", "rejected"), tool_message("t2", "running"), tool_message("t3", "running")});
  // One record carries four results. The refused command takes its output but stays refused, the
  // error result fails its command and puts the text in "error", and the third completes. The
  // fourth names a tool the thread does not hold and is passed over.
  patches_of(user_of({tool_result({{"tool_use_id", "t1"}, {"content", "denied"}}),
                      tool_result({{"tool_use_id", "t2"}, {"is_error", true}, {"content", json::array({{{"type", "text"}, {"text", "bad"}}})}}),
                      tool_result({{"tool_use_id", "t3"}, {"content", json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "image"}}})}}),
                      tool_result({{"tool_use_id", "unknown"}, {"content", "ignored"}})}));
  EXPECT_EQ(messages()[0]["rejected"], true);
  EXPECT_EQ(messages()[0]["completed"], false);
  EXPECT_EQ(messages()[0]["output"], "denied");
  EXPECT_EQ(messages()[1]["failed"], true);
  EXPECT_EQ(messages()[1]["error"], "bad");
  EXPECT_EQ(messages()[2]["completed"], true);
  // Content made of text blocks alone is shown as its text. The image here keeps that from
  // working, so the whole array is shown as indented JSON, with the keys in alphabetical order as
  // the library stores them.
  EXPECT_EQ(messages()[2]["output"], "[\n  {\n    \"text\": \"a\",\n    \"type\": \"text\"\n  },\n  {\n    \"type\": \"image\"\n  }\n]");
  // The result for the unknown tool must not have created a card.
  EXPECT_EQ(messages().size(), 3u);
}

TEST_F(ClaudeTranslation, DeeplyNestedToolInputIsShown) {
  json input = "leaf";
  // Each pass wraps the previous value in one more object, so "leaf" ends up a thousand levels
  // deep.
  for (int i = 0; i < 1000; ++i) input = json{{"k", std::move(input)}};
  patches_of(assistant_of({{{"type", "tool_use"}, {"id", "deep"}, {"name", "Nest"}, {"input", std::move(input)}}}));
  ASSERT_EQ(messages().size(), 1u);
  // The record only announces the call; the card stays running until a result for its ID arrives.
  EXPECT_EQ(messages()[0]["running"], true);
  // Finding the innermost value shows that the displayed text reaches the bottom of the nesting.
  EXPECT_NE(messages()[0]["detail"].get<std::string>().find("\"leaf\""), std::string::npos);
}

TEST_F(ClaudeTranslation, AnswerEnds) {
  // `stopping` puts the session into the stopping state before the result arrives. The remaining
  // members are what is expected afterwards: the thread's error, the flag set on the running
  // command, and whether the turn counts as incomplete.
  struct Case {
    json result;
    bool stopping;
    json error;
    std::string tool_flag;
    bool incomplete;
  };
  // The cases fix where the error text comes from: the "errors" list, joined by line breaks, wins
  // over "result"; "result" is used as it stands, outer spaces included; and a blank one gives way
  // to a sentence naming the subtype. An answer that was stopped or aborted shows no error and
  // cancels the command, yet still counts as incomplete.
  const std::vector<Case> cases = {
      {object_of("result", {{"is_error", false}, {"subtype", "success"}}), false, nullptr, "cancelled", false},
      {object_of("result", {{"is_error", true}, {"subtype", "error_during_execution"}, {"result", "  "}}), false,
       "Claude Code ended the answer with error_during_execution.", "failed", true},
      {object_of("result", {{"is_error", true}, {"subtype", "x"}, {"errors", {"one", "two"}}, {"result", "r"}}), false, "one\ntwo",
       "failed", true},
      {object_of("result", {{"is_error", true}, {"subtype", "x"}, {"result", " Overloaded "}}), false, " Overloaded ", "failed", true},
      {object_of("result", {{"is_error", true}, {"subtype", "x"}, {"terminal_reason", "aborted_tools"}}), false, nullptr, "cancelled", true},
      {object_of("result", {{"is_error", false}, {"subtype", "success"}}), true, nullptr, "cancelled", true},
  };
  for (const auto& c : cases) {
    open_session();
    hold({tool_message("t1", "running"), tool_message("c1", "running", "compact")});
    // The thread runs model "m" while the result reports usage for "other", so the context limit
    // of 5 must not be taken over.
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/model", "m")}).ok());
    if (c.stopping) session->agent_state = agent_state::Stopping{};
    // No held message has this ID; it only has to be cleared by the end of the answer.
    claude_protocol(*session).streaming_message_id = "s";
    json result = c.result;
    result["modelUsage"] = {{"other", {{"contextWindow", 5}}}};
    patches_of(result);
    EXPECT_EQ(main_thread()["error"], c.error) << result.dump();
    EXPECT_EQ(messages()[0][c.tool_flag], true) << result.dump();
    EXPECT_EQ(messages()[0]["running"], false);
    EXPECT_TRUE(main_thread()["context_limit"].is_null());
    EXPECT_EQ(session->last_turn_incomplete, c.incomplete) << result.dump();
    // A failed, aborted or stopped answer leaves the session idle just as a successful one does;
    // the agent itself is not given up.
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
    EXPECT_FALSE(claude_protocol(*session).streaming_message_id);
  }
  // A compaction still running at a successful end counts as done.
  EXPECT_EQ(messages()[1]["cancelled"], true);  // the last case was stopped
  open_session();
  hold({tool_message("c1", "running", "compact")});
  // The same successful end that cancels a running command in the first case completes a
  // compaction, because no stop was asked for.
  patches_of(object_of("result", {{"is_error", false}, {"subtype", "success"}}));
  EXPECT_EQ(messages()[0]["completed"], true);

  // Without a turn nothing changes, but the streamed message is let go.
  claude_protocol(*session).streaming_message_id = "s";
  // The result before this one left the session idle, so even an error result publishes nothing.
  EXPECT_TRUE(patches_of(object_of("result", {{"is_error", true}, {"subtype", "x"}})).empty());
  EXPECT_FALSE(claude_protocol(*session).streaming_message_id);
}

TEST_F(ClaudeTranslation, CompactionRunsEndsAndTakesItsSummary) {
  // No running compaction: the end changes nothing.
  EXPECT_TRUE(patches_of(object_of("system", {{"subtype", "status"}, {"status", nullptr}})).empty());
  // The status record's own UUID becomes the ID of the compaction's card.
  patches_of(object_of("system", {{"subtype", "status"}, {"status", "compacting"}, {"uuid", "c1"}}));
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["running"], true);
  // The boundary's message replaces the running one in place.
  patches_of(object_of("system", {{"subtype", "compact_boundary"}, {"uuid", "c2"}, {"compact_metadata", {{"duration_ms", 9}}}}));
  // Still one message: the boundary took over the card of c1 and gave it its own ID, which the
  // summary below has to name.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["id"], "c2");
  EXPECT_EQ(messages()[0]["completed"], true);
  // This is the marked form of a summary, tied to the boundary's card by "parentUuid". Its text
  // becomes the card's output, so no message s1 appears in the thread.
  json summary = user_of("The conversation so far.", "s1");
  summary["isCompactSummary"] = true;
  summary["parentUuid"] = "c2";
  patches_of(summary);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["output"], "The conversation so far.");

  // The held list replaces the finished card, so index 0 is now a running compaction again.
  hold({tool_message("c3", "running", "compact")});
  patches_of(object_of("system", {{"subtype", "status"}, {"status", nullptr}, {"compact_result", "failed"}, {"compact_error", "Too long."}}));
  EXPECT_EQ(messages()[0]["failed"], true);
  EXPECT_EQ(messages()[0]["error"], "Too long.");
  // An error that is not text is left out.
  hold({tool_message("c4", "running", "compact")});
  patches_of(object_of("system", {{"subtype", "status"}, {"status", nullptr}, {"compact_result", "failed"}, {"compact_error", {{"code", 413}}}}));
  EXPECT_EQ(messages()[0]["failed"], true);
  EXPECT_EQ(messages()[0]["error"], nullptr);
}

// Claude Code ends the status of a compaction before it writes the boundary,
// and streams the summary unmarked, as a synthetic record right after the
// boundary: the boundary still takes over the compaction's card, and only
// that record is taken for the summary.
TEST_F(ClaudeTranslation, AStreamedSummaryIsTheRecordRightAfterItsBoundary) {
  const json compacting = object_of("system", {{"subtype", "status"}, {"status", "compacting"}, {"uuid", "c1"}});
  const json ended = object_of("system", {{"subtype", "status"}, {"status", nullptr}, {"compact_result", "success"}});
  const json failed = object_of("system", {{"subtype", "status"}, {"status", nullptr}, {"compact_result", "failed"}});
  const json boundary = object_of("system", {{"subtype", "compact_boundary"}, {"uuid", "b1"}});
  json summary = user_of("The conversation so far.", "s1");
  // This mark alone does not make the record a summary; its place right after the boundary
  // decides.
  summary["isSynthetic"] = true;
  const json echo = user_of("Go on", "u2");
  const json answer_end = object_of("result", {{"is_error", false}, {"subtype", "success"}});
  // A marker for the loop below, not something Claude Code sends; the loop spots it by comparing
  // whole objects and never passes it to the translation.
  const json agent_ends = {{"the agent process ends", true}};
  struct Case {
    std::string name;
    std::vector<json> stream;
    std::vector<std::string> ids;  // of the thread's messages at the end
    json output;                   // of the card b1
  };
  // The expected IDs show which card the boundary took. With an echo ahead of it, the thread holds
  // c1 and then u2; the boundary renames c1 in place, giving b1, u2. After a failed compaction or
  // an ended agent, c1 keeps its ID and b1 is added as a card of its own.
  const std::vector<Case> cases = {
      {"summary right after the boundary", {compacting, ended, boundary, summary}, {"b1"}, "The conversation so far."},
      {"a prompt's echo before the boundary", {compacting, ended, echo, boundary, summary}, {"b1", "u2"},
       "The conversation so far."},
      {"a record between the boundary and the summary", {compacting, ended, boundary, echo, summary}, {"b1", "u2", "s1"},
       nullptr},
      {"the answer's end between them", {compacting, ended, boundary, answer_end, summary}, {"b1", "s1"}, nullptr},
      {"an unmarked record after the boundary", {compacting, ended, boundary, user_of("Plain", "s1")}, {"b1", "s1"},
       nullptr},
      // No boundary follows a failed compaction, nor one of an agent that ended.
      {"a failed compaction", {compacting, failed, boundary, summary}, {"c1", "b1"}, "The conversation so far."},
      {"the agent ended before the boundary", {compacting, ended, agent_ends, boundary, summary}, {"c1", "b1"},
       "The conversation so far."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_session();
    for (const json& record : c.stream) {
      if (record == agent_ends) {
        // Drops what the session remembers of the running turn, including the compaction that was
        // waiting for its boundary.
        forget_thread_turns(*session);
        continue;
      }
      patches_of(record);
    }
    std::vector<std::string> ids;
    for (const json& message : messages()) ids.push_back(message["id"]);
    EXPECT_EQ(ids, c.ids) << messages().dump(1);
    for (const json& message : messages()) {
      // The comparison of IDs above already reports a missing b1, so this search cannot hide one.
      if (message["id"] == "b1") {
        EXPECT_EQ(message["output"], c.output);
      }
    }
  }
}

TEST_F(ClaudeTranslation, TheHundredAndFirstMessagePushesOutTheOldest) {
  std::vector<json> held;
  // The IDs m0 to m99 fill the thread to exactly the number it may hold.
  for (int i = 0; i < 100; ++i) held.push_back(text_message("m" + std::to_string(i), "x"));
  hold(held);
  auto patches = patches_of(assistant_of({{{"type", "text"}, {"text", "new"}}}, "m100"));
  ASSERT_EQ(patches.size(), 1u);  // the status flags stay as they were
  // The new message is added before the oldest is removed, both in one patch, so a browser never
  // shows a list that is one short.
  EXPECT_EQ(patches[0], json::array({{{"op", "replace"}, {"path", "/unread"}, {"value", true}},
                                     {{"op", "add"}, {"path", thread() + "/messages/-"}, {"value", text_message("m100", "new")}},
                                     {{"op", "remove"}, {"path", thread() + "/messages/0"}}}));
  ASSERT_EQ(messages().size(), 100u);
  EXPECT_EQ(messages()[0]["id"], "m1");
  // Replacing a message never trims.
  patches_of(assistant_of({{{"type", "text"}, {"text", "again"}}}, "m50"));
  EXPECT_EQ(messages().size(), 100u);
  // With m0 gone, every remaining message moved up by one, so m50 now sits at index 49.
  EXPECT_EQ(messages()[49]["text"], "again");
}

TEST_F(ClaudeTranslation, TheEchoOfASentPromptLeavesTheQueue) {
  // The queued text is "queued" whatever the echo says, so an entry can only be matched by its ID.
  auto entry = [](const std::string& id, bool sent) {
    json value = message_to_value(make_queue_entry(id, "queued", {}));
    value["sent"] = sent;
    return value;
  };
  struct Case {
    json title;
    std::string text;
    json expected_title;
  };
  // A missing or blank title is taken from the prompt exactly as written, spaces included. A blank
  // prompt gives no title, and a title already set is kept.
  const std::vector<Case> cases = {
      {nullptr, "Fix the build", "Fix the build"},
      {"   ", " Fix it ", " Fix it "},
      {nullptr, "   ", nullptr},
      {"Named", "Fix the build", "Named"},
  };
  for (const auto& c : cases) {
    open_session();
    ASSERT_TRUE(publish_patch(*session, {replace_op("/title", c.title),
                                         replace_op("/queue", json::array({entry("q1", true), entry("q2", true), entry("q3", false)}))})
                    .ok());
    // The two entries were sent as one prompt, so the echo of q1 alone takes q2 out of the queue
    // as well.
    session->pending_operations[1] = pending::Prompt{{"q1", "q2"}};
    session->pending_operations[2] = pending::Compact{"q9"};
    patches_of(user_of(c.text, "q1"));
    EXPECT_EQ(session->document["title"], c.expected_title) << c.text;
    ASSERT_EQ(session->document["queue"].size(), 1u);
    EXPECT_EQ(session->document["queue"][0]["id"], "q3");
    // Of the two waiting operations one is finished by the echo; the compaction names q9, which
    // the echo does not concern.
    EXPECT_EQ(session->pending_operations.size(), 1u);
    EXPECT_EQ(messages().back()["id"], "q1");
  }
  // An unsent entry is no echo: it stays queued.
  patches_of(user_of("queued", "q3"));
  // This goes on with the session of the last case, where q3 was left as the one entry in the
  // queue.
  EXPECT_EQ(session->document["queue"].size(), 1u);
}

}  // namespace
}  // namespace tidewharf::claude_translation_test
