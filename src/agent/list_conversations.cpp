/*
 * Runs one listing as a race between the work itself, shutdown, a deadline and the leaving of its
 * waiters, and turns the outcome into conversations or a text to show. Claude Code's listing reads
 * its store; the others launch a process into a slot that the deadline also watches, to learn
 * whether the agent is at work. Entries come from Copilot's one reply or from pages linked by
 * cursors, and count against one bound per listing. A launched process is closed after the race
 * and before the result is chosen, because its exit report has a say in that.
 */
#include "agent/list_conversations.hpp"

#include <limits>

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "agent/handshake.hpp"
#include "agent/list_claude_conversations.hpp"
#include "agent/listing_bound.hpp"
#include "agent/nonblank_text.hpp"
#include "agent/start_agent_process.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/page_cursors.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

using Clock = std::chrono::steady_clock;

// The limit serves twice: counted from `started` it gives the moment the agent is probed, and for
// an agent found working it is then handed to until_quiet.
struct Deadline {
  Clock::time_point started;
  Clock::duration limit;
  std::function<Task<void>()> passes;  // replaces the limit when set
  std::function<void()> left_working;
};

// Whether the listing's agent shows a sign of work in the probe that ends
// at `due`; an agent that has not started by then shows none.
Task<bool> works_at(const std::shared_ptr<JsonProcess>& agent, Clock::time_point due, Clock::duration probe) {
  // Watching covers just the last stretch before the deadline: were the limit 30 seconds and the
  // probe 5, it would begin at 25.
  co_await sleep_until(due - probe);
  // `agent` refers to the caller's slot, which the launch may fill during a sleep, so it is looked
  // at after each one. A copy of the pointer taken at the start would stay null.
  if (agent) {
    std::shared_ptr<const WorkSigns> signs = agent->work_signs;
    // The time left is measured anew instead of passing `probe`, since the sleep may have ended
    // late and the probe must still end at `due`.
    co_return co_await shows_work(std::move(signs), due - Clock::now());
  }
  co_await sleep_until(due);
  // Launched during the probe: its start is its sign of work.
  co_return agent && agent->work_signs->last_output >= due - probe;
}

// At the deadline, an agent that works is left to finish: a Codex that
// indexes its saved conversations before it answers would otherwise leave
// its index unusable, and the next listing would start the same work over.
// From then on only time without a sign of work counts, within
// agent_work_timeout. An agent that shows no sign of work is done with.
Task<Error> deadline_passes(const Deadline& deadline, const std::shared_ptr<JsonProcess>& agent) {
  if (deadline.passes) {
    co_await deadline.passes();
  } else {
    const Clock::time_point due = deadline.started + deadline.limit;
    if (co_await works_at(agent, due, probe_for(deadline.limit))) {
      std::shared_ptr<const WorkSigns> signs = agent->work_signs;
      // Called before the wait, so that whoever waits can be answered at the deadline while the
      // listing goes on.
      if (deadline.left_working) deadline.left_working();
      co_await until_quiet(std::move(signs), deadline.limit, deadline.started);
    }
  }
  co_return Error(listing_timed_out());
}

// Never completes when nobody can give the listing up.
Task<Error> nobody_waits(const std::function<Task<void>()>& abandoned) {
  if (abandoned) {
    co_await abandoned();
  } else {
    // A timer set to the end of time keeps this arm of the race pending until another arm wins and
    // cancels it.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(use_awaitable);
  }
  co_return Error("Nobody waits for the listing any more.");
}

// The race of one listing against shutdown, the deadline and its waiters'
// leaving. `agent` holds the listing's process once it runs.
Task<Result<std::vector<SessionSummary>>> race_listing(Task<Result<std::vector<SessionSummary>>> listing,
                                                       ShutdownReceiver& receiver, const Deadline& deadline,
                                                       const std::shared_ptr<JsonProcess>& agent,
                                                       const std::function<Task<void>()>& abandoned) {
  // The first arm to finish cancels the others, and the race returns once they have all ended. The
  // arms hold references to the deadline, the slot and the receiver, so the caller must keep these
  // alive until then.
  auto outcome = co_await (std::move(listing) || shutdown_begins(receiver) || deadline_passes(deadline, agent) ||
                           nobody_waits(abandoned));
  // The index follows the order of the operands above. Several arms give the same Error type, so
  // the winner cannot be told by type; a new arm needs its own line here.
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  if (outcome.index() == 1) co_return std::move(std::get<1>(outcome));
  if (outcome.index() == 2) co_return std::move(std::get<2>(outcome));
  co_return std::move(std::get<3>(outcome));
}

// Turns seconds into milliseconds: 1700000000 becomes 1700000000000. An unsigned count above
// 18446744073709551 would no longer fit 64 bits once multiplied, so it gives no time. Negative,
// fractional and absent values give none either, which leaves the conversation undated instead of
// failing the listing.
std::optional<std::uint64_t> codex_updated_at(const json& value) {
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() / 1000;
  if (value.is_number_unsigned()) {
    const auto seconds = value.get<std::uint64_t>();
    if (seconds <= kMaxSeconds) return seconds * 1000;
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>()) * 1000;
  }
  return std::nullopt;
}

// An entry without a usable ID or working directory is an error, and list_paged ends the whole
// listing on it. A missing title or time is let through. The time is read for the Codex dialect
// alone.
Result<SessionSummary> parse_paged_conversation(Agent agent, const json& entry, bool can_delete) {
  const bool codex = agent_traits(agent).dialect == AgentDialect::Codex;
  const json& id = json_member(entry, codex ? "id" : "sessionId");
  if (!id.is_string()) return Error("The agent returned a session without an ID.");
  if (id.get_ref<const std::string&>().empty()) return Error("The agent returned an invalid session ID.");
  SessionSummary summary;
  summary.session_id = id.get<std::string>();
  summary.title = codex ? first_nonblank_string(entry, {"name", "preview"}) : first_nonblank_string(entry, {"title"});
  const json& cwd = json_member(entry, "cwd");
  if (!cwd.is_string()) return Error("The agent returned a session without its working directory.");
  summary.cwd = cwd.get<std::string>();
  if (codex) summary.updated_at = codex_updated_at(json_member(entry, "updatedAt"));
  summary.can_delete = can_delete;
  return summary;
}

Task<Result<std::vector<SessionSummary>>> list_copilot_pages(JsonProcess& process) {
  json params{{"source", "local"}};
  auto reply = co_await ask_agent(process, "sessions.list", std::move(params));
  if (!reply) co_return std::move(reply).error();
  const json& sessions = json_member(*reply, "sessions");
  if (!sessions.is_array()) co_return Error("Copilot did not return saved conversations.");
  std::vector<SessionSummary> listing;
  ListBound room = listing_bound();
  for (const json& entry : sessions) {
    auto parsed = parse_copilot_conversation(entry);
    if (!parsed) co_return std::move(parsed).error();
    if (!*parsed) continue;
    // Skipped entries were passed over above and take no room. The first entry that does not fit
    // ends the loop, even if a smaller one follows, so what is kept is an unbroken start of the
    // reply.
    if (!room.take(summary_bytes(**parsed))) {
      note_list_cut("sessions.list");
      break;
    }
    listing.push_back(std::move(**parsed));
  }
  co_return listing;
}

Task<Result<std::vector<SessionSummary>>> list_paged(Agent agent, JsonProcess& process, const json& handshake) {
  const bool codex = agent_traits(agent).dialect == AgentDialect::Codex;
  // Agents whose traits are not capability gated can always delete; a gated one must have
  // announced it in the handshake.
  const bool can_delete =
      !agent_traits(agent).capability_gated || session_capability(handshake, "delete").is_object();
  json params = codex ? json{{"sortKey", "updated_at"},
                             {"modelProviders", json::array()},
                             {"sourceKinds", json::array({"cli", "vscode", "appServer"})}}
                      : json::object();
  const char* method = codex ? "thread/list" : "session/list";
  const char* page_key = codex ? "data" : "sessions";
  std::vector<SessionSummary> listing;
  ListBound room = listing_bound();
  // Remembers the cursors already followed, since nothing else here would stop an agent that keeps
  // handing out pages.
  PageCursors cursors;
  while (true) {
    auto reply = co_await ask_agent(process, method, params);
    if (!reply) co_return std::move(reply).error();
    const json& page = json_member(*reply, page_key);
    if (!page.is_array()) co_return Error("The agent did not return a session-list page.");
    for (const json& entry : page) {
      auto parsed = parse_paged_conversation(agent, entry, can_delete);
      if (!parsed) co_return std::move(parsed).error();
      if (!room.take(summary_bytes(*parsed))) {
        note_list_cut(method);
        co_return listing;
      }
      listing.push_back(std::move(*parsed));
    }
    const json& cursor = json_member(*reply, "nextCursor");
    // A missing or null cursor marks the last page.
    if (!cursor.is_string()) co_return listing;
    const PageStep step = cursors.take(cursor.get<std::string>());
    // A repeated cursor would fetch the same pages again, so it is an error and what was gathered
    // is dropped. Running out of cursors counts as a cut instead, and the pages read so far are
    // returned.
    if (step == PageStep::Repeated) co_return Error("The agent repeated a session-list page cursor.");
    if (step == PageStep::Exhausted) {
      note_list_cut(method);
      co_return listing;
    }
    // The cursor is copied into the parameters because `reply` is gone by the next round. Sort key
    // and filters stay the same for each page.
    params["cursor"] = cursor;
  }
}

std::string full_text(const Error& error) { return error.display(); }

}  // namespace

Result<std::optional<SessionSummary>> parse_copilot_conversation(const json& entry) {
  using Skip = std::optional<SessionSummary>;
  // Tested before the ID and directory are checked, so a remote or detached entry lacking them
  // does not fail the listing. The comparison holds for a boolean true alone; an absent flag skips
  // nothing.
  if (json_member(entry, "isRemote") == true || json_member(entry, "isDetached") == true) return Skip();
  const json& id = json_member(entry, "sessionId");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
    return Error("Copilot returned a conversation without its ID.");
  }
  const json& cwd = json_member(json_member(entry, "context"), "cwd");
  SessionSummary summary;
  summary.session_id = id.get<std::string>();
  summary.title = first_nonblank_string(entry, {"name", "summary"});
  if (!cwd.is_string()) return Error("Copilot returned a conversation without its working directory.");
  summary.cwd = cwd.get<std::string>();
  summary.can_delete = true;
  return Skip(std::move(summary));
}

Task<Result<std::vector<SessionSummary>>> list_agent_conversations(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                                                   ExitReportSender exit_report) {
  auto handshake = co_await start_short_lived_agent(agent, slot, std::move(exit_report),
                                                    "Session listing does not support agent requests.");
  if (!handshake) co_return std::move(handshake).error();
  const AgentTraits& traits = agent_traits(agent);
  // Copilot is sent to its own request before the capability check, which therefore applies to the
  // paged agents only.
  if (traits.dialect == AgentDialect::Copilot) co_return co_await list_copilot_pages(*slot);
  if (traits.capability_gated && !session_capability(*handshake, "list").is_object()) {
    co_return Error("The agent does not support listing saved conversations.");
  }
  co_return co_await list_paged(agent, *slot, *handshake);
}

std::string listing_timed_out() {
  return "Listing conversations timed out after " + time_text(limit_time("listing_timeout")) + ".";
}

Task<ConversationListing> list_conversations(Agent agent, ListingTimings timings) {
  // The clock starts before anything else, so launching and greeting the agent count towards the
  // limit.
  const Deadline deadline{Clock::now(), limit_time("listing_timeout"), std::move(timings.deadline),
                          std::move(timings.left_working)};
  if (agent_traits(agent).refused) co_return ConversationListing{agent, std::string(kListingRefused)};
  ShutdownReceiver receiver = shutdown_receiver();
  // When shutdown has already begun, no process is started and no store is read.
  if (receiver.borrow()) co_return ConversationListing{agent, std::string(kShuttingDown)};

  // Stays empty for Claude Code, which runs no process here: works_at then sees no sign of work,
  // and that listing ends at its deadline.
  std::shared_ptr<JsonProcess> slot;
  if (agent_traits(agent).dialect == AgentDialect::ClaudeCode) {
    auto listed = co_await race_listing(list_claude_conversations(), receiver, deadline, slot, timings.abandoned);
    if (!listed) co_return ConversationListing{agent, full_text(listed.error())};
    co_return ConversationListing{agent, std::move(*listed)};
  }

  auto [report_sender, report_receiver] = make_oneshot<ExitReport>();
  auto listed = co_await race_listing(
      list_agent_conversations(agent, slot, std::move(report_sender)), receiver, deadline, slot, timings.abandoned);
  // Runs whichever arm won, so a listing that timed out or was given up closes its process too.
  // The race has ended by now, so the launch can no longer fill the slot.
  const auto report = co_await close_agent_process(slot, std::move(report_receiver));
  std::optional<Error> failure;
  if (!listed) failure = listed.error();
  // The exit report is weighed together with the listing's own error, so even conversations that
  // arrived whole give way to a text when one comes back here.
  if (auto text = agent_operation_failure(failure, report)) co_return ConversationListing{agent, std::move(*text)};
  co_return ConversationListing{agent, std::move(*listed)};
}

}  // namespace tidewharf
