/*
 * Checks how one message from an agent process is sorted into a reply, a request, a notification
 * or a cancellation, or refused with a fixed sentence. The helper classified flattens each result
 * into one line of text, so the tests are tables of input and expected line. JSON-RPC and the
 * Claude stream have a table each, because they name their fields and treat their IDs differently;
 * a last test covers text that does not parse at all.
 */
#include <gtest/gtest.h>

#include "json_process/classification.hpp"

namespace tidewharf::classification_test {
namespace {

// One line per message: "reply <key|none> <value|error: text>", "request <key>",
// "notification", "cancel <key>", or "invalid: <text>".
std::string classified(ProcessProtocol protocol, std::string_view text) {
  // A refused message comes back as an error and not as one of the variant's types, so it is dealt
  // with before the visit. Its display text includes the parser's details where there are any,
  // which the last test relies on.
  auto result = classify_message(text, protocol);
  if (!result) return "invalid: " + result.error().display();
  return std::visit(
      [](auto& message) -> std::string {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, ReplyMessage>) {
          // A reply that reports an error is still a well-formed message: the error sits inside
          // its outcome and is printed differently from a message that was refused.
          std::string outcome = message.outcome ? message.outcome->dump() : "error: " + message.outcome.error().message();
          // A reply can be accepted without a usable key; "none" makes that visible.
          return "reply " + message.key.value_or("none") + " " + outcome;
        } else if constexpr (std::is_same_v<T, RequestMessage>) {
          return "request " + message.key;
        } else if constexpr (std::is_same_v<T, NotificationMessage>) {
          return "notification";
        } else {
          return "cancel " + message.key;
        }
      },
      *result);
}

struct Case {
  std::string_view text;
  std::string expected;
};

TEST(Classification, JsonRpcMessages) {
  // A reply gets a key only from a non-negative whole number: "7" and -7 are accepted but give
  // none, while a reply without any ID is refused. Request keys are the ID's JSON text, so 7 and
  // "7" remain two different requests. A null ID still makes a request; only a missing one makes a
  // notification. Parameters may be left out but not be null. The error code 9223372036854775808
  // is one more than a signed 64-bit number can hold.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})", R"(reply 7 {"a":1})"},
      {R"({"id":7,"result":null})", "reply 7 null"},
      {R"({"id":"7","result":1})", "reply none 1"},
      {R"({"id":-7,"result":1})", "reply none 1"},
      {R"({"id":3,"error":{"code":-32000,"message":"Nope."}})", "reply 3 error: Nope."},
      {R"({"id":3,"error":{"code":1.5,"message":"Nope."}})", "invalid: The process sent an invalid error reply."},
      {R"({"id":3,"error":{"code":1}})", "invalid: The process sent an invalid error reply."},
      {R"({"id":3,"error":{"code":9223372036854775808,"message":"x"}})",
       "invalid: The process sent an invalid error reply."},
      {R"({"id":3,"result":1,"error":{"code":1,"message":"x"}})",
       "invalid: The process reply must contain either a result or an error."},
      {R"({"id":3})", "invalid: The process reply must contain either a result or an error."},
      {R"({"result":1})", "invalid: The process reply has no request ID."},
      {R"({"method":"m","id":7})", "request 7"},
      {R"({"method":"m","id":"7"})", "request \"7\""},
      {R"({"method":"m","id":null,"params":[]})", "request null"},
      {R"({"method":"","params":{}})", "notification"},
      {R"({"method":"m","id":1,"params":null})", "invalid: The process sent invalid request parameters."},
      {R"({"method":"m","params":"x"})", "invalid: The process sent invalid request parameters."},
      {R"({"method":1})", "invalid: The process sent an invalid method name."},
      {R"({"method":"m","id":1,"result":1})", "invalid: The process mixed a request with a reply."},
      {R"({"jsonrpc":"1.0","method":"m"})", "invalid: The process sent an unsupported JSON-RPC version."},
      {R"({"method":"m","id":1.5})", "invalid: The process sent an invalid request ID."},
      {R"({"method":"m","id":{}})", "invalid: The process sent an invalid request ID."},
      {"[1]", "invalid: The process protocol message must be a JSON object."},
  };
  // The two JSON-RPC protocols differ in how messages are framed, not in what they mean, so every
  // case must give the same result in both.
  for (const auto& c : cases) {
    EXPECT_EQ(classified(ProcessProtocol::JsonRpcLines, c.text), c.expected) << c.text;
    EXPECT_EQ(classified(ProcessProtocol::JsonRpcContentLength, c.text), c.expected) << c.text;
  }
}

TEST(Classification, ClaudeStreamMessages) {
  // IDs here are strings and are used as keys without quotes, so "r1" gives the key r1; a number
  // or an empty string is refused. A success without a response counts as an empty object. Success
  // and error each refuse the other's field, so a reply can never be read both ways. A type
  // outside the control messages, such as "assistant", is a notification, but JSON-RPC fields like
  // "id" or "method" make the message invalid.
  const std::vector<Case> cases = {
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"4"}})", "reply 4 {}"},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"4","response":[1]}})",
       "reply 4 [1]"},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"4","error":"Denied."}})",
       "reply 4 error: Denied."},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"4","error":{}}})",
       "invalid: The Claude Code reply has an invalid error."},
      {R"({"type":"control_response","response":{"subtype":"error","request_id":"4","error":"x","response":1}})",
       "invalid: The Claude Code error reply contains a result."},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":"4","error":"x"}})",
       "invalid: The Claude Code success reply contains an error."},
      {R"({"type":"control_response","response":{"subtype":"done","request_id":"4"}})",
       "invalid: The Claude Code reply has an invalid subtype."},
      {R"({"type":"control_response","response":{"subtype":"success","request_id":4}})",
       "invalid: The Claude Code reply has no string request ID."},
      {R"({"type":"control_response"})", "invalid: The Claude Code reply has no string request ID."},
      {R"({"type":"control_response","request_id":"4","response":{}})",
       "invalid: The process mixed a reply with a request."},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool"}})", "request r1"},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":""}})",
       "invalid: The Claude Code request has an invalid format."},
      {R"({"type":"control_request","request_id":"r1","request":{"subtype":"x"},"response":{}})",
       "invalid: The process mixed a request with a reply."},
      {R"({"type":"control_request","request_id":"","request":{"subtype":"x"}})",
       "invalid: The Claude Code request has no string request ID."},
      {R"({"type":"control_cancel_request","request_id":"r1"})", "cancel r1"},
      {R"({"type":"assistant","message":{}})", "notification"},
      {R"({"type":"assistant","id":1})", "invalid: The process mixed Claude Code and JSON-RPC fields."},
      {R"({"type":"control_response","method":"x"})", "invalid: The process mixed Claude Code and JSON-RPC fields."},
      {R"({"type":""})", "invalid: The process sent an invalid message type."},
      {R"({"subtype":"x"})", "invalid: The process sent an invalid message type."},
  };
  for (const auto& c : cases) EXPECT_EQ(classified(ProcessProtocol::ClaudeStream, c.text), c.expected) << c.text;
}

TEST(Classification, InvalidJsonCarriesTheParsersMessage) {
  std::string text = classified(ProcessProtocol::JsonRpcLines, "{\"a\":");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the parser's message is left open, since its wording belongs to the JSON library.
  EXPECT_EQ(text.rfind("invalid: The process wrote invalid JSON to standard output.: [json.exception.parse_error", 0),
            0u)
      << text;
  // A blank header-framed body is not skipped: it is invalid JSON.
  EXPECT_EQ(classified(ProcessProtocol::JsonRpcContentLength, "   ").rfind("invalid: The process wrote invalid JSON", 0),
            0u);
  // A number beyond a double is refused by the parser as out of range, not
  // as a syntax error; it is invalid JSON all the same and must not escape
  // the classification as an exception.
  EXPECT_EQ(classified(ProcessProtocol::JsonRpcLines, R"({"jsonrpc":"2.0","method":"m","params":[1e999]})"),
            "invalid: The process wrote invalid JSON to standard output.: [json.exception.out_of_range.406] number "
            "overflow parsing '1e999'");
}

}  // namespace
}  // namespace tidewharf::classification_test
