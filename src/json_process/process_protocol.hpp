#pragma once
// The dialect and framing of one agent process, fixed for its whole life.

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
