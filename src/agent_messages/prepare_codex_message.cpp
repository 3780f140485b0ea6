#include "agent_messages/prepare_codex_message.hpp"

#include <string>
#include <utility>

#include "agent_messages/codex_approval_before_texts.hpp"
#include "agent_messages/codex_turn_diff.hpp"
#include "agent_messages/git_index_line.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

using nlohmann::json;

Task<CodexPreparation> prepare_codex_message(std::shared_ptr<Session> session, const json& message,
                                             std::string thread_id) {
  CodexPreparation prepared;
  const std::string method = as_text(json_member(message, "method")).value_or("");
  const json& params = json_member(message, "params");
  const json& thread = json_member(json_member(session->document, "threads"), thread_id);

  if (method == "turn/diff/updated" && !message.contains("id")) {
    auto turn_id = as_text(json_member(params, "turnId"));
    auto diff = as_text(json_member(params, "diff"));
    auto cwd = as_text(json_member(thread, "cwd"));
    if (!turn_id || !diff || !cwd) co_return prepared;
    // Copies taken now: the document may change while the files are read.
    auto groups = collect_turn_diff_groups(json_member(thread, "messages"), [&](const std::string& id) {
      auto turn = session->message_turns.find({thread_id, id});
      return turn != session->message_turns.end() && turn->second == *turn_id;
    });
    if (groups.empty()) co_return prepared;
    prepared.turn_diff_records =
        co_await turn_diff_before_texts(std::move(*cwd), std::move(groups), parse_git_index_pairs(*diff));
    co_return prepared;
  }
  if (method == "item/fileChange/requestApproval" && message.contains("id")) {
    auto found = find_codex_approval_changes(thread, json_member(params, "itemId"));
    if (!found) co_return prepared;
    prepared.approval_changes = co_await read_codex_before_texts(std::move(*found));
  }
  co_return prepared;
}

}  // namespace tidewharf
