// dispatch_request called directly: the rules that need the server's own
// thread state (conversations being deleted) and the byte-level refusals.

#include <gtest/gtest.h>

#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "runtime/bounded_json.hpp"

namespace tidewharf {
namespace {

// Dispatches each text on one connection and returns what was queued.
std::vector<std::string> replies_to(const std::vector<std::string>& texts) {
  auto [connection, outgoing] = open_client_connection();
  for (const std::string& text : texts) dispatch_request(connection, text);
  std::vector<std::string> replies;
  while (auto reply = outgoing.try_receive()) replies.push_back(**reply);
  return replies;
}

const std::string kBeingDeleted =
    R"({"error":{"code":-32000,"message":"The session is being deleted."},"id":1,"jsonrpc":"2.0"})";
const std::string kNotAvailable =
    R"({"error":{"code":-32601,"message":"The requested method is not available."},"id":1,"jsonrpc":"2.0"})";

std::string call(const std::string& method, const std::string& params, bool with_id = true) {
  return std::string(R"({"jsonrpc":"2.0",)") + (with_id ? R"("id":1,)" : "") + R"("method":")" + method +
         R"(","params":)" + params + "}";
}

TEST(DispatchRequest, SessionMethodsOfAConversationBeingDeletedAreRefused) {
  mark_deleting(Agent::Codex, "gone/x");
  struct Case {
    std::string text;
    std::optional<std::string> reply;
  };
  const std::string gone = R"({"session_id":"codex/gone/x","text":"hi"})";
  const std::vector<Case> cases = {
      {call("session.queue_message", gone), kBeingDeleted},
      {call("session.stop", gone), kBeingDeleted},
      {call("session.read_file", gone), kBeingDeleted},
      {call("session.not_a_method", gone), kBeingDeleted},
      {call("session.queue_message", gone, /*with_id=*/false), std::nullopt},
      // Leaving a session is always allowed; subscription decides by itself.
      {call("session.unsubscribe", gone), kNotAvailable},
      {call("session.subscribe", gone), kNotAvailable},
      // The params check comes first.
      {call("session.stop", "[]"),
       R"({"error":{"code":-32602,"message":"Request parameters must be an object."},"id":1,"jsonrpc":"2.0"})"},
      // Ids that do not name that conversation pass to the method.
      {call("session.stop", R"({"session_id":"codex/gone"})"), kNotAvailable},
      {call("session.stop", R"({"session_id":"claude-code/gone/x"})"), kNotAvailable},
      {call("session.stop", R"({"session_id":"gone/x"})"), kNotAvailable},
      {call("session.stop", R"({"session_id":5})"), kNotAvailable},
      {call("session.stop", R"({})"), kNotAvailable},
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
  EXPECT_EQ(replies_to({call("session.stop", gone)}), std::vector<std::string>{kNotAvailable});
  EXPECT_TRUE(deleting_sessions().empty());
}

TEST(DispatchRequest, TextThatIsNotUtf8IsNotJson) {
  const std::string not_json =
      R"({"error":{"code":-32700,"message":"The message is not valid JSON."},"id":null,"jsonrpc":"2.0"})";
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
  EXPECT_FALSE(parse_bounded_json(std::string(kMaxJsonNesting, '[') + std::string(kMaxJsonNesting, ']')) ==
               std::nullopt);
  EXPECT_EQ(parse_bounded_json(std::string(kMaxJsonNesting + 1, '[') + std::string(kMaxJsonNesting + 1, ']')),
            std::nullopt);
}

}  // namespace
}  // namespace tidewharf
