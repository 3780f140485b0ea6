/*
 * Puts the agent_answer_timeout limit on requests to an agent and recognises the failure it
 * causes. Both limits take their duration and error from agent_stop_limit, and is_unanswered
 * compares against the same agent_did_not_answer text, so that text must keep a single source.
 */
#include "agent/agent_reply_limit.hpp"

#include <utility>

#include "runtime/limits.hpp"

namespace tidewharf {

using nlohmann::json;

std::string agent_did_not_answer() {
  return "The agent did not answer within " + time_text(limit_time("agent_answer_timeout")) + ".";
}

ReplyLimit agent_reply_limit() {
  ReplyLimit limit = agent_stop_limit();
  limit.counts_quiet_only = true;
  return limit;
}

ReplyLimit agent_stop_limit() {
  return ReplyLimit{limit_time("agent_answer_timeout"), Error(agent_did_not_answer(), ErrorKind::TimedOut)};
}

ReplyReceiver send_limited_request(JsonProcess& process, std::string_view method, json params, ReplyLimit limit) {
  return send_request(process, method, std::move(params), std::move(limit));
}

Task<Result<json>> ask_agent(JsonProcess& process, std::string_view method, json params) {
  // Passes no limit, so the default agent_reply_limit applies.
  co_return co_await await_reply(send_limited_request(process, method, std::move(params)));
}

bool is_unanswered(const Error& failure) noexcept {
  // The kind alone does not settle it, since other timeouts may be TimedOut too. The text is
  // rebuilt from the limit in force now, so it matches a failure made under that same limit.
  return failure.kind() == ErrorKind::TimedOut && failure.message() == agent_did_not_answer();
}

}  // namespace tidewharf
