/*
 * Turns one slash command into one agent request and keeps the queue entry's mark in step with it.
 * The session's dialect picks a builder for the method and params, the request then gets a pending
 * operation with the entry's id, and a Codex setting may be redirected to the running turn.
 * Compaction sends first and marks after; other commands mark first. Failures are reported on the
 * session, not returned.
 */
#include "session_life/send_setting_command.hpp"

#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The builders fill the method and params but leave the operation default-constructed; request_for
// sets it afterwards, because it needs the entry's id, which the builders are not given.
struct AgentRequest {
  std::string method;
  json params;
  PendingOperation operation;
};

PendingOperation operation_for(CommandWord word, const std::string& entry_id) {
  switch (word) {
    case CommandWord::Model: return pending::SetModel{entry_id};
    case CommandWord::Effort: return pending::SetEffort{entry_id};
    case CommandWord::Fast: return pending::SetFast{entry_id};
    case CommandWord::Approval: return pending::SetApprovalMode{entry_id};
    case CommandWord::Compact: return pending::Compact{entry_id};
    case CommandWord::Rename: break;
  }
  return pending::Rename{entry_id};
}

// Builds only the params. The method comes from claude_method, whose switch has the same cases,
// and the two must change together or a method goes out with another command's params.
json claude_params(const SlashCommand& command, const std::string& conversation) {
  switch (command.word) {
    case CommandWord::Model: return {{"model", command.value}};
    case CommandWord::Effort: return {{"settings", {{"effortLevel", command.value}}}};
    case CommandWord::Approval: return {{"mode", command.value == "auto" ? "acceptEdits" : "default"}};
    default: return {{"title", command.value}, {"source", "host"}, {"session_id", conversation}};
  }
}

std::string claude_method(CommandWord word) {
  switch (word) {
    case CommandWord::Model: return "set_model";
    case CommandWord::Effort: return "apply_flag_settings";
    case CommandWord::Approval: return "set_permission_mode";
    default: return "rename_session";
  }
}

// Sends the thread id plus what the command changes, so other settings are absent rather than
// repeated with old values. Rename and Compact return early with methods of their own.
AgentRequest codex_request(const SlashCommand& command, const std::string& conversation) {
  json params = {{"threadId", conversation}};
  switch (command.word) {
    case CommandWord::Model: params["model"] = command.value; break;
    case CommandWord::Effort: params["effort"] = command.value; break;
    // Off is sent as an explicit null: with the key left out, the request would carry no change at
    // all.
    case CommandWord::Fast: params["serviceTier"] = command.value == "on" ? json("fast") : json(nullptr); break;
    case CommandWord::Approval:
      params["permissions"] = "tidewharf_" + command.value;
      params["approvalPolicy"] = "on-request";
      params["approvalsReviewer"] = "user";
      break;
    case CommandWord::Rename:
      params["name"] = command.value;
      return {"thread/name/set", std::move(params), {}};
    case CommandWord::Compact: return {"thread/compact/start", std::move(params), {}};
  }
  return {"thread/settings/update", std::move(params), {}};
}

AgentRequest copilot_request(const SlashCommand& command, const std::string& conversation) {
  switch (command.word) {
    case CommandWord::Model:
      return {"session.model.switchTo", {{"sessionId", conversation}, {"modelId", command.value}}, {}};
    case CommandWord::Effort:
      return {"session.model.setReasoningEffort", {{"sessionId", conversation}, {"reasoningEffort", command.value}}, {}};
    // The approval value goes out as it is, manual or auto, where the other dialects' builders
    // translate it.
    case CommandWord::Approval: return {"session.options.update", {{"mode", command.value}}, {}};
    case CommandWord::Rename: return {"session.name.set", {{"sessionId", conversation}, {"name", command.value}}, {}};
    default: return {"session.history.compact", {{"sessionId", conversation}, {"trigger", "manual"}}, {}};
  }
}

// Starts from the model option and lets Effort and Approval replace it, so /effort high sends
// thinking_level with the value high.
AgentRequest acp_request(const SlashCommand& command, const std::string& conversation) {
  std::string config = "model";
  json value = command.value;
  if (command.word == CommandWord::Effort) config = "thinking_level";
  if (command.word == CommandWord::Approval) {
    config = "mode";
    value = command.value == "auto" ? "yolo" : "default";
  }
  return {"session/set_config_option", {{"sessionId", conversation}, {"configId", config}, {"value", value}}, {}};
}

AgentRequest request_for(const Session& session, const SlashCommand& command, const std::string& entry_id,
                         const std::optional<std::string>& turn_id) {
  AgentRequest request;
  switch (session_dialect(session)) {
    case AgentDialect::ClaudeCode:
      request = {claude_method(command.word), claude_params(command, session.conversation_id), {}};
      break;
    case AgentDialect::Copilot: request = copilot_request(command, session.conversation_id); break;
    case AgentDialect::Codex: request = codex_request(command, session.conversation_id); break;
    case AgentDialect::Acp: request = acp_request(command, session.conversation_id); break;
  }
  request.operation = operation_for(command.word, entry_id);
  // A running Codex turn takes its model, effort and Fast with the turn; the
  // change lands on the thread once the agent confirms it.
  const bool turn_setting = command.word == CommandWord::Model || command.word == CommandWord::Effort ||
                            command.word == CommandWord::Fast;
  // Approval, Rename and Compact keep their thread request even while a turn runs, and so does any
  // setting when the turn id is unknown.
  if (session_dialect(session) == AgentDialect::Codex && turn_id && turn_setting) {
    // Copied before turnId is added, so the pending operation keeps plain thread params. With
    // thread c1, turn t1 and /effort high, the request carries threadId, effort and turnId, while
    // the copy holds just threadId c1 and effort high.
    json settings = request.params;
    request.params["turnId"] = *turn_id;
    request.method = "turn/settings/update";
    request.operation = pending::UpdateTurnSettings{entry_id, *turn_id, std::move(settings)};
  }
  return request;
}

void report_setting_failure(Session& session, const Error& failure, ErrorKind kind) {
  report_agent_failure(session, Error(failure.display(), kind));
}

// The mark goes out before the request, so that the reply always finds the
// entry sent.
void send_marked_first(Session& session, AgentRequest request, const QueuedEntry& entry) {
  // Codex failures get kinds of their own, InvalidData for the mark and BrokenPipe for what
  // follows; the other dialects report Other for both.
  const bool codex = session_dialect(session) == AgentDialect::Codex;
  if (auto marked = publish_patch(session, {sent_mark(entry.index)}); !marked) {
    return report_setting_failure(session, marked.error(), codex ? ErrorKind::InvalidData : ErrorKind::Other);
  }
  auto sent = send_agent_request(session, request.method, std::move(request.params), std::move(request.operation));
  // The flags are refreshed only after a successful send, and the shared result lets one check
  // report whichever step failed.
  if (sent) sent = refresh_status_flags(session);
  if (!sent) report_setting_failure(session, sent.error(), codex ? ErrorKind::BrokenPipe : ErrorKind::Other);
}

// A compaction runs like a turn; its entry is marked only once the request
// is out, so a failed write leaves it queued.
void send_compaction(Session& session, AgentRequest request, const QueuedEntry& entry) {
  // Running carries no turn id here, so a stop that arrives before one is known takes its path for
  // an unnamed turn.
  session.agent_state = agent_state::Running{};
  auto sent = send_agent_request(session, request.method, std::move(request.params), std::move(request.operation));
  if (!sent) return report_setting_failure(session, sent.error(), ErrorKind::BrokenPipe);
  auto marked = publish_patch(session, {sent_mark(entry.index)});
  if (marked) marked = refresh_status_flags(session);
  if (!marked) report_setting_failure(session, marked.error(), ErrorKind::InvalidData);
}

}  // namespace

// Has to be asked before sending, because send_setting_command does not repeat the check.
std::optional<std::string> dialect_refusal(AgentDialect dialect, CommandWord word) {
  if (word != CommandWord::Fast) return std::nullopt;
  switch (dialect) {
    case AgentDialect::ClaudeCode: return "Claude Code Fast changes are not available yet.";
    case AgentDialect::Copilot: return "Copilot does not expose this setting in Tidewharf yet.";
    case AgentDialect::Acp: return "This agent does not support Fast mode.";
    case AgentDialect::Codex: break;
  }
  return std::nullopt;
}

// Expects a command that check_command has passed: the builders put its value into the params
// without looking at it again.
void send_setting_command(Session& session, const SlashCommand& command, const QueuedEntry& entry,
                          const std::optional<std::string>& turn_id) {
  AgentRequest request = request_for(session, command, entry.id, turn_id);
  if (command.word == CommandWord::Compact) return send_compaction(session, std::move(request), entry);
  send_marked_first(session, std::move(request), entry);
}

}  // namespace tidewharf
