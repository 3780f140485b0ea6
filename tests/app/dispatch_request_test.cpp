// dispatch_request called directly: the rules that need the server's own
// thread state (conversations being deleted) and the byte-level refusals.

#include <gtest/gtest.h>

#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "runtime/bounded_json.hpp"
#include "runtime/limits.hpp"

namespace tidewharf::dispatch_request_test {
namespace {

// These tests hand message texts to dispatch_request and to the JSON helpers and compare the
// results exactly. The dispatch tests go through replies_to, which gives each call a fresh
// connection and collects what was queued by the time dispatching returned, so no runtime is
// involved. The JsonFrame tests cover the nesting and value bounds and the lookup of a member's
// written text. Marks of conversations being deleted outlive a test, so whoever sets one must take
// it away again.
constexpr std::size_t kNesting = program_limit("json_nesting");
constexpr std::size_t kValues = program_limit("json_values");

// Dispatches each text on one connection and returns what was queued.
std::vector<std::string> replies_to(const std::vector<std::string>& texts) {
  // The connection is not put in the connection list, so broadcasts do not reach it and the queue
  // holds only what was sent to it directly.
  auto [connection, outgoing] = open_client_connection();
  for (const std::string& text : texts) dispatch_request(connection, text);
  std::vector<std::string> replies;
  while (auto reply = outgoing.try_receive()) replies.push_back(**reply);
  return replies;
}

// The expected replies carry id 1, the id that call() writes, and have their members in the order
// in which replies are written: error, id, jsonrpc.
const std::string kBeingDeleted =
    R"({"error":{"code":-32000,"message":"The session is being deleted."},"id":1,"jsonrpc":"2.0"})";
const std::string kNotAvailable =
    R"({"error":{"code":-32601,"message":"The requested method is not available."},"id":1,"jsonrpc":"2.0"})";

const std::string kNotOpen =
    R"({"error":{"code":-32602,"message":"The session is not open."},"id":1,"jsonrpc":"2.0"})";
const std::string kNoSessionId =
    R"({"error":{"code":-32602,"message":"Supply session_id as a string."},"id":1,"jsonrpc":"2.0"})";

// Joins text rather than building JSON, so that params can be any value, such as "[]". The method
// is not escaped and must not contain quotes.
std::string call(const std::string& method, const std::string& params, bool with_id = true) {
  return std::string(R"({"jsonrpc":"2.0",)") + (with_id ? R"("id":1,)" : "") + R"("method":")" + method +
         R"(","params":)" + params + "}";
}

TEST(DispatchRequest, SessionMethodsOfAConversationBeingDeletedAreRefused) {
  // Sets the mark by hand in place of a running deletion. The conversation ID contains a slash on
  // purpose: "codex/gone/x" must split at its first slash, into codex and "gone/x".
  mark_deleting(Agent::Codex, "gone/x");
  struct Case {
    std::string text;
    // No value means that nothing may be queued, as for a refused message without an id.
    std::optional<std::string> reply;
  };
  const std::string gone = R"({"session_id":"codex/gone/x","text":"hi"})";
  // The unknown "session.not_a_method" is refused as being deleted, so the mark is looked at
  // before the method is. A name without the "session." prefix skips that check and is merely not
  // available.
  const std::vector<Case> cases = {
      {call("session.queue_message", gone), kBeingDeleted},
      {call("session.stop", gone), kBeingDeleted},
      {call("session.read_file", gone), kBeingDeleted},
      {call("session.not_a_method", gone), kBeingDeleted},
      {call("session.queue_message", gone, /*with_id=*/false), std::nullopt},
      // Leaving a session is always allowed; subscription decides by itself.
      {call("session.unsubscribe", gone), R"({"id":1,"jsonrpc":"2.0","result":null})"},
      {call("session.subscribe", gone), kBeingDeleted},
      // The params check comes first.
      {call("session.stop", "[]"),
       R"({"error":{"code":-32602,"message":"Request parameters must be an object."},"id":1,"jsonrpc":"2.0"})"},
      // Ids that do not name that conversation pass to the method, which
      // judges them itself.
      {call("session.stop", R"({"session_id":"codex/gone"})"), kNotOpen},
      {call("session.stop", R"({"session_id":"claude-code/gone/x"})"), kNotOpen},
      {call("session.stop", R"({"session_id":"gone/x"})"),
       R"({"error":{"code":-32602,"message":"Only Codex and Claude Code are supported."},"id":1,"jsonrpc":"2.0"})"},
      {call("session.stop", R"({"session_id":5})"), kNoSessionId},
      {call("session.stop", R"({})"), kNoSessionId},
      {call("not_a_session_method", gone), kNotAvailable},
  };
  for (const Case& c : cases) {
    auto replies = replies_to({c.text});
    if (c.reply) {
      ASSERT_EQ(replies.size(), 1u) << c.text;
      EXPECT_EQ(replies[0], *c.reply) << c.text;
    } else {
      EXPECT_TRUE(replies.empty()) << c.text;
    }
  }

  unmark_deleting(Agent::Codex, "gone/x");
  // The same request now gets the method's own answer, which shows that the earlier refusal came
  // from the mark alone.
  EXPECT_EQ(replies_to({call("session.stop", gone)}), std::vector<std::string>{kNotOpen});
  EXPECT_TRUE(deleting_sessions().empty());
}

TEST(DispatchRequest, TextThatIsNotUtf8IsNotJson) {
  const std::string not_json =
      R"({"error":{"code":-32700,"message":"The message is not valid JSON."},"id":null,"jsonrpc":"2.0"})";
  // The unpaired surrogate is written as an escape, so its bytes are plain ASCII and only parsing
  // can refuse it. The others fail by their bytes. The replies have a null id even where the text
  // shows id 1.
  const std::vector<std::string> texts = {
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get\xff_cwd\"}",
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xc0\xaf\"}",      // overlong "/"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xed\xa0\x80\"}",  // a surrogate's bytes
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xe2\x82\"}",      // cut short
      R"({"jsonrpc":"2.0","id":1,"method":"\ud800"})",               // an unpaired surrogate escape
      "\xef\xbb\xbf\xff{}",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(replies_to({text}), std::vector<std::string>{not_json}) << text;
  }
  // Valid UTF-8 beyond ASCII is just another method name.
  auto replies = replies_to({"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_cwd\xc3\xa9\"}"});
  EXPECT_EQ(replies, std::vector<std::string>{kNotAvailable});
}

TEST(JsonFrame, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  };
  const std::vector<Case> cases = {
      {"[[]]", 2, false},
      {"[[[]]]", 2, true},
      {"[{},{},[]]", 2, false},
      {R"({"a":{"b":{}}})", 2, true},
      {R"(["[[[[", "{{{{"])", 1, false},
      {R"(["\"[[[[", "\\", ["x"]])", 2, false},
      {R"(["\"", [["x"]]])", 2, true},
      {"]]]][[", 2, false},
      {std::string(100000, '['), 128, true},
      {"\"unterminated [[[[", 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(nests_deeper_than(c.text, c.limit), c.deeper) << c.text;
  // Exactly kNesting levels parse and one more is refused, so the bound itself is allowed.
  EXPECT_FALSE(parse_bounded_json(std::string(kNesting, '[') + std::string(kNesting, ']')) ==
               std::nullopt);
  EXPECT_EQ(parse_bounded_json(std::string(kNesting + 1, '[') + std::string(kNesting + 1, ']')),
            std::nullopt);
}

TEST(JsonFrame, ValueCountIsBoundedBeforeParsing) {
  // Each value a parse makes costs tens of bytes: a frame of tiny values is
  // refused before it is parsed. Separators inside strings are text.
  auto array_of = [](std::size_t count, const std::string& value) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + value;
    return text + "]";
  };
  // The array counts as a value as well: kValues - 1 zeros and their array make kValues, which is
  // still accepted.
  EXPECT_NE(parse_bounded_json(array_of(kValues - 1, "0"), kValues), std::nullopt);
  EXPECT_EQ(parse_bounded_json(array_of(kValues + 1, "0"), kValues), std::nullopt);
  // Refused although these objects and their array are only about half of kValues: an empty object
  // weighs more than one in this count.
  EXPECT_EQ(parse_bounded_json(array_of(kValues / 2 + 1, "{}"), kValues), std::nullopt);
  EXPECT_NE(parse_bounded_json("[\"" + std::string(4 * kValues, ',') + "\"]", kValues), std::nullopt);
}

TEST(JsonFrame, TopLevelMemberTextIsTheWrittenValue) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {R"({"id":1E2})", "1E2"},
      {R"({ "a" : [1, {"id": 5}, "id"] , "id" : -0 })", "-0"},
      {R"({"params":{"id":1},"id":123456789012345678901234567890})", "123456789012345678901234567890"},
      {R"({"id":1,"x":"\"}","id":2.50})", "2.50"},  // the last of repeated names, as parsed
      {R"({"\u0069d":3.0e0})", "3.0e0"},
      {R"({"id":"a,\"b"})", R"("a,\"b")"},
      {R"({"idx":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = top_level_member_text(c.text, "id");
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.id) << c.text;
  }
}

TEST(DispatchRequest, IdsComeBackAsWritten) {
  // Passing these through a parsed number would change them: 1.50 would come back as 1.5, and the
  // 30 digits would be rounded. An id written as null is still answered, unlike one left out.
  for (const std::string id : {"1E2", "-0", "1.50", "123456789012345678901234567890", "-1.5e-3", "7", R"("x")",
                               "null"}) {
    auto replies = replies_to({R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"no_such_method"})"});
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0], R"({"error":{"code":-32601,"message":"The requested method is not available."},"id":)" +
                              id + R"(,"jsonrpc":"2.0"})");
  }
}

}  // namespace
}  // namespace tidewharf::dispatch_request_test
