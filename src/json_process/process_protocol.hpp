#pragma once
// How one agent process frames its messages on its standard streams and how
// a message is told apart (request, reply, notification), fixed for its whole
// life. Below the dialect: the process channel knows this and nothing of what
// the messages mean, so Codex and the ACP agents share JSON-RPC lines.

#include <cstdint>

namespace tidewharf {

enum class ProcessProtocol : std::uint8_t {
  JsonRpcLines = 0,          // JSON-RPC 2.0, one JSON text per line
  JsonRpcContentLength = 1,  // JSON-RPC 2.0, a Content-Length header block before each text
  ClaudeStream = 2,          // Claude Code stream: typed messages, one per line
};

inline bool uses_line_framing(ProcessProtocol protocol) noexcept {
  return protocol != ProcessProtocol::JsonRpcContentLength;
}

}  // namespace tidewharf
