#include "agent/agent_reply_limit.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/program_search.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

std::chrono::steady_clock::duration configured_limit() {
  std::optional<std::string> configured = platform::environment_variable(kAgentReplyLimitVariable);
  if (!configured) return kAgentReplyLimit;
  std::uint32_t milliseconds = 0;
  const char* end = configured->data() + configured->size();
  auto [stop, error] = std::from_chars(configured->data(), end, milliseconds);
  // Anything but a positive whole number keeps the program's limit.
  if (error != std::errc() || stop != end || milliseconds == 0) return kAgentReplyLimit;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace

ReplyLimit agent_reply_limit() {
  return ReplyLimit{configured_limit(), Error(std::string(kAgentDidNotAnswer), ErrorKind::TimedOut)};
}

ReplyReceiver send_limited_request(JsonProcess& process, std::string_view method, json params) {
  return send_request(process, method, std::move(params), agent_reply_limit());
}

Task<Result<json>> ask_agent(JsonProcess& process, std::string_view method, json params) {
  co_return co_await await_reply(send_limited_request(process, method, std::move(params)));
}

bool is_unanswered(const Error& failure) noexcept {
  return failure.kind() == ErrorKind::TimedOut && failure.message() == kAgentDidNotAnswer;
}

}  // namespace tidewharf
