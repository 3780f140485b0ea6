#pragma once
// Listing one agent's saved conversations for the New-session page: Claude
// Code from its store, Codex, Copilot and Antigravity through a short-lived
// agent process, each bounded by a deadline (and every answer of its agent by
// the agent limit), both of which an agent at work holds off, and cut short
// by shutdown or when nobody waits for it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_process_report.hpp"
#include "agent/session_summary.hpp"
#include "json_process/json_process.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

struct ConversationListing {
  Agent agent;
  // The conversations in the agent's order, or the text shown in their place.
  std::variant<std::vector<SessionSummary>, std::string> outcome;
};

// A listing's deadline is the listing_timeout limit from its start. A
// listing whose agent shows a sign of work then goes on, counting only time
// without a sign of work from then on (until_quiet), within
// agent_work_timeout; the others end at it.
struct ListingTimings {
  // When set, the deadline passes when this task ends instead, so that a
  // test chooses the moment (it must honour cancellation).
  std::function<Task<void>()> deadline;
  // Called when the deadline passes while the agent works: whoever waits
  // for the listing may be answered with listing_timed_out() now, and the
  // listing goes on to its own end.
  std::function<void()> left_working;
  // When set, completes once nobody waits for the listing any more: it is
  // then given up like a listing past its deadline. It must honour
  // cancellation.
  std::function<Task<void>()> abandoned;
};

// "Listing conversations timed out after 30 seconds.", naming the limit in
// force.
std::string listing_timed_out();

Task<ConversationListing> list_conversations(Agent agent, ListingTimings timings = {});

// Launches and greets the agent, puts its process into `slot` and asks it for
// every saved conversation.
Task<Result<std::vector<SessionSummary>>> list_agent_conversations(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                                                   ExitReportSender exit_report);

// One entry of Copilot's `sessions`: nothing when it is to be skipped.
Result<std::optional<SessionSummary>> parse_copilot_conversation(const nlohmann::json& entry);

}  // namespace tidewharf
