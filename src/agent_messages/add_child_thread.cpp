/*
 * Turns a Codex thread object or a Copilot event about a sub-agent into an entry under the session
 * document's threads. Both entry points take the same path: read the id, drop a child that is not
 * to be shown, work out parent and name in the way of its dialect, then publish at most one patch.
 * A new thread goes in whole, while a known one gets just the fields that differ. The session's
 * set of closed threads is read first and also grows here, when a child is past the limit.
 */
#include "agent_messages/add_child_thread.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_messages/message_readers.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

struct Child {
  std::string id;
  std::string parent;
  std::string name;
};

const json& thread_spawn(const json& thread) {
  return json_member(json_member(json_member(thread, "source"), "subAgent"), "thread_spawn");
}

// The first thread (in key order) holding a message with that id.
std::optional<std::string> thread_holding(const Session& session, const json& message_id) {
  const json& threads = json_member(session.document, "threads");
  if (!threads.is_object()) return std::nullopt;
  for (auto thread = threads.begin(); thread != threads.end(); ++thread) {
    const json& messages = json_member(thread.value(), "messages");
    if (!messages.is_array()) continue;
    for (const json& message : messages) {
      if (json_member(message, "id") == message_id) return thread.key();
    }
  }
  return std::nullopt;
}

// The child's id as the dialect gives it.
Result<std::string> child_id(bool copilot, const json& description) {
  if (copilot) {
    auto id = string_member(description, "agentId");
    if (!id || id->empty()) return Error("Copilot returned a sub-agent without its ID.");
    return std::move(*id);
  }
  auto id = string_member(description, "id");
  if (!id) return Error("Codex returned a child without a native thread ID.");
  return std::move(*id);
}

// The parent is `parentId`, else the thread holding a message whose id is `toolCallId`, else the
// main thread, so a Copilot child is not refused for lack of one. A call "t1" shown in thread "a"
// puts the child under "a".
Child copilot_child(const Session& session, std::string id, const json& event) {
  const json& data = json_member(event, "data");
  std::optional<std::string> parent = string_member(data, "parentId");
  if (!parent) {
    const json& tool_call_id = json_member(data, "toolCallId");
    if (tool_call_id.is_string()) parent = thread_holding(session, tool_call_id);
  }
  std::optional<std::string> name = string_member(data, "agentDisplayName");
  if (!name) name = string_member(data, "agentDescription");
  // Taken before `id` is moved into the child; without a display name or description the id stands
  // in.
  std::string shown = name.value_or(id);
  return Child{std::move(id), parent.value_or(session.conversation_id), std::move(shown)};
}

// Unlike a Copilot child, one whose parent cannot be found is an error here, not a child of the
// main thread.
Result<Child> codex_child(std::string id, const json& thread) {
  std::optional<std::string> parent = find_parent_thread_id(string_member(thread, "parentThreadId"), thread);
  if (!parent) return Error("Codex returned a child without its native parent ID.");
  std::string name = id;
  if (auto given = string_member(thread, "name"); given && !given->empty()) {
    name = *given;
  } else if (auto path = string_member(thread_spawn(thread), "agent_path")) {
    // "/root/tests" gives "tests", and a path without a slash is taken whole; one that ends in a
    // slash gives an empty text, and the id stays the name.
    std::string last = path->substr(path->rfind('/') == std::string::npos ? 0 : path->rfind('/') + 1);
    if (!last.empty()) name = std::move(last);
  }
  return Child{std::move(id), std::move(*parent), std::move(name)};
}

Result<bool> add_child(Session& session, const json& description, bool copilot) {
  auto id = child_id(copilot, description);
  if (!id) return std::move(id).error();
  // The main thread is never a child, and a closed or unloaded one is not
  // shown, whatever else its description lacks.
  const json& status_type = json_member(json_member(description, "status"), "type");
  if (*id == session.conversation_id || session.closed_threads.contains(*id) || status_type == "notLoaded") {
    return false;
  }
  // Past the most a session shows (the main thread is one of the threads), a
  // new child is left out as a closed one is, so that its later events go
  // nowhere without being looked at again.
  const json& threads = json_member(session.document, "threads");
  // The main thread counts in the size, hence the strict comparison: with a limit of 2, a size of
  // 3 is the main thread and two children, and a third child is left out. A child already in the
  // document is still updated.
  if (threads.is_object() && threads.size() > limit_items("child_threads") && find_member(threads, *id) == nullptr) {
    log::warn(log::Target::Session, "A sub-agent past the most a session shows is left out.", {{"thread_id", *id}});
    session.closed_threads.insert(*id);
    return false;
  }
  Child child;
  if (copilot) {
    child = copilot_child(session, std::move(*id), description);
  } else {
    auto found = codex_child(std::move(*id), description);
    if (!found) return std::move(found).error();
    child = std::move(*found);
  }
  if (child.parent == child.id) return Error("An agent cannot be its own parent.");

  const json* existing = find_member(threads, child.id);
  // A known thread gets single fields rather than a fresh object, which would replace its messages
  // and the rest of its state.
  json fields = existing == nullptr ? build_thread(child.parent, child.name)
                                    : json{{"parent_thread_id", child.parent}, {"name", child.name}};
  if (const json& cwd = json_member(description, "cwd"); cwd.is_string()) fields["cwd"] = cwd;
  if (copilot) {
    // A new Copilot child takes the main thread's directory, even over one that the event names.
    if (existing == nullptr) fields["cwd"] = json_member(json_member(threads, session.conversation_id), "cwd");
    if (const json& model = json_member(json_member(description, "data"), "model"); model.is_string()) {
      fields["model"] = model;
    }
    if (has_text(description, "type", "subagent.started")) fields["is_active"] = true;
  } else if (existing == nullptr) {
    // Set on adding alone: a later report of a known Codex thread changes neither flag.
    fields["is_active"] = status_type == "active";
    fields["is_loading"] = true;
  }

  const std::string pointer = thread_pointer(child.id);
  if (existing == nullptr) {
    auto published = publish_patch(session, {add_op(pointer, std::move(fields))});
    if (!published) return std::move(published).error();
    return true;
  }
  std::vector<PatchOperation> changes;
  // `existing` points into the document, so the comparison is finished before anything is
  // published. A report that repeats what is known makes no patch.
  for (auto field = fields.begin(); field != fields.end(); ++field) {
    if (json_member(*existing, field.key()) == field.value()) continue;
    changes.push_back(replace_op(pointer + "/" + field.key(), field.value()));
  }
  if (!changes.empty()) {
    auto published = publish_patch(session, std::move(changes));
    if (!published) return std::move(published).error();
  }
  return false;
}

}  // namespace

Result<bool> add_child_thread(Session& session, const json& thread) { return add_child(session, thread, false); }

Result<bool> add_copilot_child_thread(Session& session, const json& event) { return add_child(session, event, true); }

}  // namespace tidewharf
