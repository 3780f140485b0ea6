#pragma once
// MessageDialect: what this folder does with one agent dialect's messages,
// one row per dialect (Claude Code, Codex, Copilot, ACP), picked by the
// dialect column of the agent's traits. The kinds that share a dialect share
// its row; what sets one of them apart is a column of the traits.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_traits.hpp"
#include "agent_messages/translate_agent_message.hpp"
#include "json_process/agent_answer.hpp"
#include "records/file_change.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

struct MessageDialect {
  AgentDialect dialect;
  // The road of a message that gets a task of its own.
  Task<AgentAnswer> (*handle)(std::shared_ptr<Session> session, nlohmann::json message);
  // Takes a notification inside the reader's call when its road never
  // waits; null for dialects whose messages all take the task's road.
  bool (*handle_at_once)(Session& session, const nlohmann::json& message);
  // The dialect's part of a translation, before the common tail; null for
  // a dialect whose messages never come to the common translation.
  Result<GoesOn> (*translate)(TranslationContext& context);
  // The queue entry that a translated message echoes; null when the
  // dialect's messages echo none.
  std::optional<std::string> (*echoed_queue_entry)(TranslationContext& context, const nlohmann::json& message);
  // Whether the echo of a queued message lets the queue go on at once.
  bool echo_lets_queue_go_on;
  // The dialect's steps once the messages are in place; null for none.
  Result<void> (*after_placing)(TranslationContext& context);
  // One whole conversation unit (a record, an item, an event, a tool call)
  // as thread messages, for the live translation and for loaded history.
  Result<std::vector<nlohmann::json>> (*convert_item)(const nlohmann::json& item);
  // One changed file as the dialect reports it.
  Result<std::optional<FileChange>> (*file_change)(const nlohmann::json& entry);
};

const MessageDialect& message_dialect(Agent agent) noexcept;

}  // namespace tidewharf
