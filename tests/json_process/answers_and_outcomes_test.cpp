/*
 * Checks the texts exchanged with or kept about an agent process: the answers to its requests in
 * each protocol, the sentence that tells how it ended, and the tail of its diagnostic output.
 * Answers are compared as whole serialized messages, so a changed ID type or an extra member shows
 * up.
 */
#include <gtest/gtest.h>

#include "json_process/agent_answer.hpp"
#include "json_process/diagnostics.hpp"
#include "json_process/exit_outcome.hpp"
#include "json_process/framing.hpp"

namespace tidewharf::answers_and_outcomes_test {
namespace {

using nlohmann::json;

std::string wire(ProcessProtocol protocol, const json& id, AgentAnswer answer) {
  return build_agent_answer(protocol, id, std::move(answer)).dump();
}

TEST(AgentAnswer, EchoesTheRequestIdExactlyInEachDialect) {
  const json refusal = agent_error_object(-32601, "Session listing does not support agent requests.");
  EXPECT_EQ(wire(ProcessProtocol::JsonRpcLines, "abc", AgentAnswer::result({{"ok", true}})),
            R"({"id":"abc","jsonrpc":"2.0","result":{"ok":true}})");
  // The number stays a number, and a null result is still written out, since the reply needs a
  // result member.
  EXPECT_EQ(wire(ProcessProtocol::JsonRpcContentLength, 7, AgentAnswer::result(nullptr)),
            R"({"id":7,"jsonrpc":"2.0","result":null})");
  // A null ID is echoed as null, not left out.
  EXPECT_EQ(wire(ProcessProtocol::JsonRpcLines, nullptr, AgentAnswer::error(refusal)),
            R"({"error":{"code":-32601,"message":"Session listing does not support agent requests."},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(wire(ProcessProtocol::JsonRpcLines, 1, AgentAnswer::error("Plain text.")),
            R"({"error":"Plain text.","id":1,"jsonrpc":"2.0"})");
  // This dialect carries the ID as "request_id" and nests the result one level deeper, in a
  // "response" inside the "response".
  EXPECT_EQ(wire(ProcessProtocol::ClaudeStream, "r1", AgentAnswer::result({{"behavior", "allow"}})),
            R"({"response":{"request_id":"r1","response":{"behavior":"allow"},"subtype":"success"},"type":"control_response"})");
  // An error object travels as its compact JSON text; a string as itself.
  EXPECT_EQ(wire(ProcessProtocol::ClaudeStream, "r2", AgentAnswer::error(agent_error_object(-32000, "The session is closed."))),
            R"({"response":{"error":"{\"code\":-32000,\"message\":\"The session is closed.\"}","request_id":"r2","subtype":"error"},"type":"control_response"})");
  EXPECT_EQ(wire(ProcessProtocol::ClaudeStream, "r3", AgentAnswer::error("Denied.")),
            R"({"response":{"error":"Denied.","request_id":"r3","subtype":"error"},"type":"control_response"})");
}

TEST(ExitOutcome, WritesExitCodesAndFailures) {
  EXPECT_EQ(outcome_text(ExitStatus{0, 0}), "The process terminated with exit code: 0.");
  EXPECT_EQ(outcome_text(ExitStatus{1, 0}), "The process terminated with exit code: 1.");
  EXPECT_EQ(outcome_text(ExitStatus{2147483647u, 0}), "The process terminated with exit code: 2147483647.");
  // 3221225477 is 0xc0000005, too large for a signed 32-bit number, and is shown in hexadecimal;
  // 2147483647, the largest that fits, stays decimal.
  EXPECT_EQ(outcome_text(ExitStatus{3221225477u, 0}), "The process terminated with exit code: 0xc0000005.");
  EXPECT_EQ(outcome_text(ExitStatus{0, 11}), "The process was ended by signal 11.");
  EXPECT_EQ(outcome_text(Error("The process sent an empty message.", ErrorKind::InvalidData)),
            "The process sent an empty message.");
}

TEST(DiagnosticTail, KeepsTheLastBytesAndMarksACutCharacter) {
  // The kept window is 8192 bytes, so it starts at offset 10,001 - 8192 = 1809. The é fills
  // offsets 1808 and 1809, which leaves its second byte alone at the front, and that byte becomes
  // U+FFFD.
  DiagnosticTail tail;
  // "é" is two bytes; 10,001 bytes with the window starting on its second byte.
  std::string text = std::string(1808, 'a') + "é" + std::string(8191, 'b');
  for (std::size_t at = 0; at < text.size(); at += kDiagnosticReadSize) {
    tail.append(std::string_view(text).substr(at, kDiagnosticReadSize));
  }
  EXPECT_EQ(tail.text(), "\xEF\xBF\xBD" + std::string(8191, 'b'));

  // Text shorter than the window is kept whole, without a mark.
  DiagnosticTail short_tail;
  short_tail.append("boom\n");
  EXPECT_EQ(short_tail.text(), "boom\n");
}

}  // namespace
}  // namespace tidewharf::answers_and_outcomes_test
