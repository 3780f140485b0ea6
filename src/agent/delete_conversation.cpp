/*
 * Deletes a conversation in one of two ways: by removing its files on the blocking pool, or by
 * asking an agent process started for the purpose. The entry point picks the way, races the
 * agent's exchange against shutdown, and then closes the process whichever side won. It owns the
 * slot that the raced coroutine fills, so the process is still within reach after that coroutine
 * was cancelled. Failures come up as results and become text only at the entry point.
 */
#include "agent/delete_conversation.hpp"

#include <system_error>

#include "agent/agent_reply_limit.hpp"
#include "agent/agent_traits.hpp"
#include "agent/handshake.hpp"
#include "agent/locate_claude_transcript.hpp"
#include "agent/start_agent_process.hpp"
#include "runtime/shutdown_watch.hpp"
#include "platform/file_links.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

// Examines the path itself, not what it points to, and handles a link before the directory test,
// so the recursive removal never starts from a link. Having no companion is a success; a regular
// file in its place is an error and stays.
Result<void> remove_companion(const fs::path& companion) {
  std::error_code error;
  const auto status = fs::symlink_status(companion, error);
  // A missing path can show as this error code or as the `not_found` type, so both are let through
  // to the success below.
  if (error && error != std::errc::no_such_file_or_directory) {
    return Error("Could not inspect the Claude Code conversation directory.").caused_by(Error::from_code(error));
  }
  if (error || status.type() == fs::file_type::not_found) return {};
  if (platform::is_link(status)) {
    if (auto failed = platform::remove_link(companion)) {
      return Error("Could not remove the Claude Code conversation directory link.").caused_by(Error::from_code(failed));
    }
    return {};
  }
  if (fs::is_directory(status)) {
    fs::remove_all(companion, error);
    if (error) {
      return Error("Could not remove the Claude Code conversation directory.").caused_by(Error::from_code(error));
    }
    return {};
  }
  return Error("The Claude Code conversation companion path is not a directory.");
}

Result<void> remove_transcript(const fs::path& transcript) {
  std::error_code error;
  // Removing a file that is already gone sets no error, so that counts as success.
  fs::remove(transcript, error);
  if (error) return Error("Could not remove the saved Claude Code conversation.").caused_by(Error::from_code(error));
  return {};
}

Task<Result<void>> race_agent_deletion(Task<Result<void>> deletion, ShutdownReceiver& receiver) {
  // The first side to finish cancels the other. A deletion that returns an error has finished too,
  // so it ends the race just as a success does.
  auto outcome = co_await (std::move(deletion) || shutdown_begins(receiver));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::move(std::get<1>(outcome));
}

}  // namespace

Task<Result<void>> delete_claude_conversation(std::string conversation_id) {
  auto transcript = co_await locate_claude_transcript(std::move(conversation_id));
  if (!transcript) co_return std::move(transcript).error();
  // Whatever lies behind a link is not the store's to remove, even when the
  // link is: its files and their companion would go wherever it leads.
  if (transcript->behind_linked_project) co_return Error(std::string(kLinkedProjectRefused));
  auto companion_path = transcript->path;
  // Dropping the extension turns `<uuid>.jsonl` into `<uuid>`, the companion directory beside the
  // transcript.
  companion_path.replace_extension();
  auto companion = [companion_path] { return remove_companion(companion_path); };
  // The companion goes first: if that fails, the transcript is still in place for another attempt.
  auto removed = co_await run_blocking(std::move(companion));
  if (!removed) co_return removed;
  auto file = [path = transcript->path] { return remove_transcript(path); };
  co_return co_await run_blocking(std::move(file));
}

Task<Result<void>> delete_agent_conversation(Agent agent, std::shared_ptr<JsonProcess>& slot,
                                             ExitReportSender exit_report, std::string conversation_id) {
  auto handshake = co_await start_short_lived_agent(agent, slot, std::move(exit_report),
                                                    "Session deletion does not support agent requests.");
  if (!handshake) co_return std::move(handshake).error();
  const AgentTraits& traits = agent_traits(agent);
  if (traits.capability_gated && !session_capability(*handshake, "delete").is_object()) {
    co_return Error("The agent does not support deleting saved conversations.");
  }
  // The id is copied, not moved, because the comparison with Codex's error text below still needs
  // it.
  json params{{std::string(traits.deletion.id_key), conversation_id}};
  auto reply = co_await ask_agent(*slot, traits.deletion.method, std::move(params));
  if (!reply) {
    // Codex not knowing the conversation means there is nothing left to delete, so it counts as
    // success. The whole text must match, this id included; any other error is passed on.
    if (traits.dialect == AgentDialect::Codex && reply.error().message() == "no rollout found for thread id " + conversation_id) {
      co_return Result<void>();
    }
    co_return std::move(reply).error();
  }
  // Any object confirms the deletion, even an empty one, apart from the Copilot case below.
  if (!reply->is_object()) co_return Error("The agent did not confirm session deletion.");
  // Copilot answers a deletion it could not make with a result, not an error.
  if (traits.dialect == AgentDialect::Copilot && reply->contains("success") && !is_true(*reply, "success")) {
    std::string text = "Copilot could not delete the conversation.";
    if (auto why = string_member(*reply, "error")) text += " " + *why;
    co_return Error(std::move(text));
  }
  co_return Result<void>();
}

bool deletion_starts_agent(Agent agent) {
  const AgentTraits& traits = agent_traits(agent);
  return traits.dialect != AgentDialect::ClaudeCode && !traits.refused;
}

Task<std::optional<std::string>> delete_conversation(Agent agent, std::string conversation_id) {
  if (conversation_id.empty()) co_return std::string("The conversation ID must be nonempty.");
  ShutdownReceiver receiver = shutdown_receiver();
  if (receiver.borrow()) co_return std::string(kShuttingDown);

  if (agent_traits(agent).dialect == AgentDialect::ClaudeCode) {
    auto deleted = co_await delete_claude_conversation(std::move(conversation_id));
    if (!deleted) co_return deleted.error().display();
    co_return std::nullopt;
  }
  // Claude Code was handled above, so false here means that the traits refuse this kind.
  if (!deletion_starts_agent(agent)) co_return std::string(kDeletionRefused);

  auto [report_sender, report_receiver] = make_oneshot<ExitReport>();
  std::shared_ptr<JsonProcess> slot;
  auto deleted = co_await race_agent_deletion(
      delete_agent_conversation(agent, slot, std::move(report_sender), std::move(conversation_id)),
      receiver);
  // Closing comes before the failure is put together, because the exit report is part of what that
  // is made from.
  const auto report = co_await close_agent_process(slot, std::move(report_receiver));
  std::optional<Error> failure;
  if (!deleted) failure = deleted.error();
  co_return agent_operation_failure(failure, report);
}

}  // namespace tidewharf
