/*
 * Moves unsent entries of the document's `/queue` to the agent. dispatch_queued_message repeats
 * one_pass, which looks at the agent's state, the main thread's error, open approvals and pending
 * operations before it picks the first unsent entry and runs it as a command or sends it as a
 * prompt. The PassEnd it returns tells the loop to try again, to stop, or first to answer the
 * Codex approvals that were allowed but held back. Nothing here waits: a pass that cannot go on
 * returns, so dispatching has to be called again once the session has changed.
 */
#include <vector>

#include "runtime/json_readers.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/agent_failure.hpp"
#include "session/queue_entry.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session_life/dispatch_pass.hpp"
#include "session_life/send_prompt.hpp"
#include "session_life/send_setting_command.hpp"
#include "session_life/slash_command.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Whether the pass may go on, and the Codex turn it may steer.
struct Gate {
  // Closed by default, so `return {}` in state_gate holds the queue.
  bool open = false;
  std::optional<std::string> turn_id;
};

// Idle opens the gate for each dialect; Copilot is turned away right after that test, so it takes
// messages only while idle. States other than Idle and Running stay closed. An ACP session that is
// Running without a turn id gets {false, nullopt}; with the id "t1" it gets {true, "t1"}.
Gate state_gate(const Session& session) {
  const AgentDialect dialect = session_dialect(session);
  if (std::holds_alternative<agent_state::Idle>(session.agent_state)) return {true, std::nullopt};
  if (dialect == AgentDialect::Copilot) return {};
  if (const auto* running = std::get_if<agent_state::Running>(&session.agent_state)) {
    if (running->turn_id) return {true, running->turn_id};
    // Claude Code passes without a turn id so that setting commands can still go during a turn;
    // one_pass holds back its ordinary prompts further on.
    return {dialect == AgentDialect::ClaudeCode, std::nullopt};
  }
  return {};
}

// Whether an approval must be settled before the queue may move. Outside Codex, one open request
// of whatever thread is enough.
bool approvals_busy(const Session& session) {
  return std::visit(
      [&](const auto& protocol) {
        using Protocol = std::decay_t<decltype(protocol)>;
        if constexpr (std::is_same_v<Protocol, protocol::Codex>) {
          // Child threads ask for themselves; an allowed request of the main
          // thread is answered at the end of the pass.
          for (const auto& [key, request] : protocol.permission_requests) {
            // The first half of the key is the thread that asked. A child thread's request never
            // blocks, nor does a main-thread request with `approved` set; one still undecided on
            // the main thread does.
            if (key.first == session.conversation_id && !request.approved) return true;
          }
          return false;
        } else {
          return !protocol.permission_requests.empty();
        }
      },
      session.protocol);
}

// Whether an operation in flight has to finish first. Kinds not named here do not hold the queue.
bool operations_busy(const Session& session, bool turn_known) {
  for (const auto& [id, operation] : session.pending_operations) {
    if (const auto* list = std::get_if<pending::ListModels>(&operation)) {
      // A model listing counts only when it was started for a queue entry.
      if (list->queue_entry_id) return true;
      continue;
    }
    if (std::holds_alternative<pending::Prompt>(operation)) {
      // A prompt still pending blocks until the running turn has an id; from then on the next
      // message can be aimed at that turn.
      if (!turn_known) return true;
      continue;
    }
    if (std::holds_alternative<pending::SetModel>(operation) || std::holds_alternative<pending::SetEffort>(operation) ||
        std::holds_alternative<pending::SetFast>(operation) ||
        std::holds_alternative<pending::SetApprovalMode>(operation) ||
        std::holds_alternative<pending::UpdateTurnSettings>(operation) ||
        std::holds_alternative<pending::Compact>(operation) || std::holds_alternative<pending::Rename>(operation)) {
      return true;
    }
  }
  return false;
}

// Copies the entry, so it stays usable after patches change the document. Its `index` is right
// only until the queue itself changes.
std::optional<QueuedEntry> first_unsent(const json& queue) {
  for (std::size_t index = 0; index < queue.size(); ++index) {
    const json& entry = queue[index];
    // Compared with an exact false: an entry whose `sent` is true, or is no boolean, is passed
    // over.
    if (json_member(entry, "sent") != json(false)) continue;
    return QueuedEntry{index, entry.at("id").get<std::string>(), as_text(json_member(entry, "text")),
                       json_member(entry, "images")};
  }
  return std::nullopt;
}

bool any_sent(const json& queue) {
  for (const json& entry : queue) {
    if (json_member(entry, "sent") == json(true)) return true;
  }
  return false;
}

// The entry leaves the queue and the message shows on the main thread; the
// error then holds the queue until something clears it.
PassEnd refuse(Session& session, const std::string& entry_id, std::string message, ErrorKind kind) {
  // The steps run in this order and stop at the first failure, which goes to the session as an
  // agent failure and ends the pass.
  auto refused = remove_queue_entry(session, entry_id);
  if (refused) refused = set_thread_error(session, session.conversation_id, std::move(message));
  if (refused) refused = refresh_status_flags(session);
  if (!refused) {
    report_agent_failure(session, Error(refused.error().display(), kind));
    return PassEnd::Done;
  }
  // Another pass would stop at the error just set, so the allowed approvals are released directly.
  return PassEnd::Release;
}

// The command word that this dialect treats as a command, if any.
std::optional<CommandWord> command_of(AgentDialect dialect, const QueuedEntry& entry) {
  auto word = find_command_word(entry.text);
  if (!word) return std::nullopt;
  // Without a word, one_pass treats the entry as a prompt, so for Claude Code and ACP a compact
  // command goes the way of ordinary text.
  if (dialect == AgentDialect::ClaudeCode && *word == CommandWord::Compact) return std::nullopt;
  if (dialect == AgentDialect::Acp && *word == CommandWord::Compact) return std::nullopt;
  return word;
}

// Refuses, drops or sends one command. The entry's argument and images are checked before its
// value is compared, since the comparison needs the parsed command.
PassEnd run_command(Session& session, CommandWord word, const QueuedEntry& entry,
                    const std::optional<std::string>& turn_id) {
  const AgentDialect dialect = session_dialect(session);
  if (dialect == AgentDialect::Acp && word == CommandWord::Rename) {
    return refuse(session, entry.id, "This agent does not support renaming conversations through ACP.",
                  ErrorKind::Other);
  }
  const bool has_images = entry.images.is_array() && !entry.images.empty();
  auto command = check_command(word, entry.text, has_images, session.document);
  if (!command) return refuse(session, entry.id, command.error().message(), ErrorKind::InvalidData);
  // A setting that already has the requested value needs no word to the agent: the entry is
  // dropped and the next one gets its chance. This stands before dialect_refusal, so asking for
  // the value in force is not refused even where the dialect would refuse the command.
  if (is_one_value(word) && current_setting(*command, session.document, session.conversation_id) ==
                                requested_setting(*command)) {
    auto removed = remove_queue_entry(session, entry.id);
    if (removed) removed = refresh_status_flags(session);
    if (!removed) {
      report_agent_failure(session, Error(removed.error().display(), ErrorKind::InvalidData));
      return PassEnd::Done;
    }
    return PassEnd::Again;
  }
  if (auto refusal = dialect_refusal(dialect, word)) return refuse(session, entry.id, *refusal, ErrorKind::Other);
  send_setting_command(session, *command, entry, turn_id);
  return PassEnd::Done;
}

// The order of the tests decides how a hold ends: Release still lets allowed Codex approvals out,
// Done leaves them held as well.
PassEnd one_pass(Session& session) {
  const Gate gate = state_gate(session);
  if (!gate.open) return PassEnd::Done;
  const AgentDialect dialect = session_dialect(session);
  const json& main_thread = json_member(json_member(session.document, "threads"), session.conversation_id);
  // An error on the main thread stops the queue but not the approvals the user has already
  // allowed.
  if (!json_member(main_thread, "error").is_null()) return PassEnd::Release;
  if (approvals_busy(session)) return PassEnd::Release;
  // Allowed approvals keep waiting too while such an operation is in flight.
  if (operations_busy(session, gate.turn_id.has_value())) return PassEnd::Done;
  const json& queue = session.document.at("queue");
  // Claude Code takes one message at a time: the next waits until the agent
  // has echoed the last.
  if (dialect == AgentDialect::ClaudeCode && any_sent(queue)) return PassEnd::Done;

  auto entry = first_unsent(queue);
  if (!entry) return PassEnd::Release;
  const auto word = command_of(dialect, *entry);
  const bool running = std::holds_alternative<agent_state::Running>(session.agent_state);
  // The approval mode is not changed in the middle of a turn. With Codex in turn "t1", an approval
  // command stays first in the queue, unsent, and the entries behind it wait with it.
  if (word == CommandWord::Approval && (gate.turn_id || (dialect == AgentDialect::ClaudeCode && running))) {
    return PassEnd::Release;
  }
  if (word == CommandWord::Compact && gate.turn_id) return PassEnd::Release;
  // During a Claude Code turn a plain prompt waits, while commands other than the approval one go
  // on to run_command.
  if (!word && dialect == AgentDialect::ClaudeCode && running) return PassEnd::Release;
  if (word) return run_command(session, *word, *entry, gate.turn_id);
  return send_prompt(session, *entry, gate.turn_id);
}

// Answers the main thread's Codex approvals that the user allowed while the
// queue still had to go first.
void release_allowed_codex_approvals(Session& session) {
  auto* codex = std::get_if<protocol::Codex>(&session.protocol);
  if (codex == nullptr) return;
  // Keys are gathered first because erasing from the map inside the loop over it would invalidate
  // the loop's iterator.
  std::vector<MessageKey> allowed;
  for (const auto& [key, request] : codex->permission_requests) {
    if (key.first == session.conversation_id && request.approved) allowed.push_back(key);
  }
  for (const MessageKey& key : allowed) {
    auto found = codex->permission_requests.find(key);
    // The request is moved out and erased before its answer is sent, so the map no longer lists it
    // when the answer goes out.
    PendingPermission request = std::move(found->second);
    codex->permission_requests.erase(found);
    request.answer.send(codex_allowed_answer(request));
  }
}

}  // namespace

void dispatch_queued_message(Session& session) {
  for (;;) {
    switch (one_pass(session)) {
      // Continues the outer loop, not the switch. An Again from run_command has taken an entry off
      // the queue, so such rounds cannot outnumber the entries.
      case PassEnd::Again: continue;
      case PassEnd::Release: release_allowed_codex_approvals(session); return;
      case PassEnd::Done: return;
    }
  }
}

}  // namespace tidewharf
