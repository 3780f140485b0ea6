#pragma once
// How long the server waits for an agent's answer to one of its requests.
// An agent that never answers would otherwise hold whatever waits for it for
// good: a start and the browser that asked for it, a close, a deletion and
// with it the conversation, a listing, a session that is loading. Every
// request the server sends an agent and waits on is written here; past the
// limit the wait fails, and the step that waited fails with it, as it would
// on the agent's refusal, or ends the process where the agent's state is no
// longer known. The one exception is a request whose answer comes only when
// the work it started is over (a Copilot or ACP prompt, a Copilot
// compaction): a turn may rightly run for hours.
//
// The limit counts only the time in which the agent shows no sign of work
// (WorkSigns): an agent that writes, or whose processes use the processor,
// is working, and a start that indexes saved conversations for minutes
// before its handshake is waited for. An agent that neither writes nor
// computes is ended one probe after the limit (kProbesPerQuiet).

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_process/json_process.hpp"
#include "runtime/asio.hpp"
#include "runtime/error.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// "The agent did not answer within 60 seconds.", naming the limit in force.
std::string agent_did_not_answer();

// The agent_answer_timeout limit, counted in time without a sign of work,
// and what a request's waiter gets once it has passed without an answer: the
// failure agent_did_not_answer() (kind TimedOut); a late answer is then
// dropped.
ReplyLimit agent_reply_limit();

// The same limit in plain time, for a request that asks the agent to stop
// its work (an interrupt): the person wants the work over, so the agent's
// working does not hold the limit off; past it the agent is ended, which
// stops the work too.
ReplyLimit agent_stop_limit();

// Writes a request whose answer the server waits for within `limit`
// (send_request with it). The wait itself (await_reply) is cancellable: a
// step whose answer nobody waits for any more (the browser left, every
// listing request went) is raced against that leaving and gives the answer
// up by losing.
ReplyReceiver send_limited_request(JsonProcess& process, std::string_view method, nlohmann::json params,
                                   ReplyLimit limit = agent_reply_limit());

// send_limited_request and await_reply in one step, for a call that waits
// for its answer before going on.
Task<Result<nlohmann::json>> ask_agent(JsonProcess& process, std::string_view method, nlohmann::json params);

// Whether `failure` is an answer that did not come within the limit: the
// agent is taken for stuck, and the process that holds it is ended.
bool is_unanswered(const Error& failure) noexcept;

}  // namespace tidewharf
