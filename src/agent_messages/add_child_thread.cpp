#include "agent_messages/add_child_thread.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_messages/message_readers.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

const json& thread_spawn(const json& child) {
  return json_member(json_member(json_member(child, "source"), "subAgent"), "thread_spawn");
}

std::string last_segment(const std::string& path) {
  const auto cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

struct ChildIdentity {
  std::string id;
  std::string parent;
  std::string name;
};

Result<ChildIdentity> codex_identity(const json& child) {
  auto id = as_text(json_member(child, "id"));
  if (!id) return Error("Codex returned a child without a native thread ID.");
  auto parent = as_text(json_member(child, "parentThreadId"));
  if (!parent) parent = as_text(json_member(thread_spawn(child), "parent_thread_id"));
  if (!parent) return Error("Codex returned a child without its native parent ID.");
  std::string name = as_text(json_member(child, "name")).value_or("");
  if (name.empty()) name = last_segment(as_text(json_member(thread_spawn(child), "agent_path")).value_or(""));
  if (name.empty()) name = *id;
  return ChildIdentity{std::move(*id), std::move(*parent), std::move(name)};
}

// The thread that holds the tool call which started the sub-agent, else the main thread.
std::string copilot_parent(const Session& session, const json& data) {
  if (auto parent = as_text(json_member(data, "parentId"))) return *parent;
  const json& tool_call = json_member(data, "toolCallId");
  if (tool_call.is_string()) {
    for (const auto& [thread_id, thread] : json_member(session.document, "threads").items()) {
      const json& messages = json_member(thread, "messages");
      if (!messages.is_array()) continue;
      for (const json& message : messages) {
        if (json_member(message, "id") == tool_call) return thread_id;
      }
    }
  }
  return session.conversation_id;
}

Result<ChildIdentity> copilot_identity(const Session& session, const json& event) {
  auto id = as_text(json_member(event, "agentId"));
  if (!id || id->empty()) return Error("Copilot returned a sub-agent without its ID.");
  const json& data = json_member(event, "data");
  auto name = as_text(json_member(data, "agentDisplayName"));
  if (!name) name = as_text(json_member(data, "agentDescription"));
  return ChildIdentity{*id, copilot_parent(session, data), name.value_or(*id)};
}

}  // namespace

Result<bool> add_child_thread(Session& session, const json& child) {
  const bool copilot = session.agent == Agent::Copilot;
  auto id_text = as_text(json_member(child, copilot ? "agentId" : "id"));
  if (!copilot && !id_text) return Error("Codex returned a child without a native thread ID.");
  const json& status = json_member(json_member(child, "status"), "type");
  // The main thread, closed threads and threads Codex has not loaded are never shown as children.
  if (id_text && (*id_text == session.conversation_id || session.closed_threads.contains(*id_text) ||
                  status == "notLoaded")) {
    return false;
  }
  auto identity = copilot ? copilot_identity(session, child) : codex_identity(child);
  if (!identity) return std::move(identity).error();
  const std::string& id = identity->id;
  if (identity->parent == id) return Error("An agent cannot be its own parent.");

  const json& data = json_member(child, "data");
  const std::string pointer = thread_pointer(id);
  if (!has_thread(session, id)) {
    json thread = build_thread(identity->parent, identity->name);
    if (const json& cwd = json_member(child, "cwd"); cwd.is_string()) thread["cwd"] = cwd;
    if (copilot) {
      thread["cwd"] = json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "cwd");
      if (const json& model = json_member(data, "model"); model.is_string()) thread["model"] = model;
      if (has_text(child, "type", "subagent.started")) thread["is_active"] = true;
    } else {
      thread["is_active"] = status == "active";
      thread["is_loading"] = true;
    }
    if (auto done = publish_patch(session, {add_op(pointer, std::move(thread))}); !done) return std::move(done).error();
    return true;
  }

  json update = {{"parent_thread_id", identity->parent}, {"name", identity->name}};
  if (const json& cwd = json_member(child, "cwd"); cwd.is_string()) update["cwd"] = cwd;
  if (copilot) {
    if (const json& model = json_member(data, "model"); model.is_string()) update["model"] = model;
    if (has_text(child, "type", "subagent.started")) update["is_active"] = true;
  }
  const json& held = json_member(json_member(session.document, "threads"), id);
  std::vector<PatchOperation> operations;
  for (const auto& [field, value] : update.items()) {
    if (json_member(held, field) != value) operations.push_back(replace_op(pointer + "/" + field, value));
  }
  if (!operations.empty()) {
    if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  }
  return false;
}

}  // namespace tidewharf
