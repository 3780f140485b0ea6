/*
 * Applies the replies to the requests that load Codex threads into a session: history pages, child
 * thread lists, thread metadata, turn states and images. Each handler checks its reply, publishes
 * patches to the session's document and often sends the next request, whose pending operation
 * carries what the next reply needs. A resumed child thread goes from its metadata to its newest
 * turn and then to its history, page by page. Threads can disappear between request and reply, so
 * handlers look them up again first. A failed request ends in the session's error, a child
 * thread's error text or nothing visible, depending on its kind.
 */
#include "agent_config/codex_history_replies.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent_messages/add_child_thread.hpp"
#include "agent_messages/codex_settings.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/image_attachment.hpp"
#include "agent_messages/message_images.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/read_codex_thread.hpp"
#include "platform/return_free_memory.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/list_bound.hpp"
#include "runtime/log.hpp"
#include "session/publish_patch.hpp"
#include "session/next_page.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

const json& thread_of(const Session& session, const std::string& thread_id) {
  return json_member(json_member(session.document, "threads"), thread_id);
}

// The turn of the thread's newest message that is not a compaction.
std::optional<std::string> newest_turn(const Session& session, const std::string& thread_id) {
  const json& messages = json_member(thread_of(session, thread_id), "messages");
  if (!messages.is_array()) return std::nullopt;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (has_text(*message, "name", "compact")) continue;
    auto id = as_text(json_member(*message, "id"));
    // Only the newest such message counts: if it has no id or no known turn there is no answer,
    // and older messages are not tried.
    if (!id) return std::nullopt;
    auto turn = session.message_turns.find({thread_id, *id});
    if (turn == session.message_turns.end()) return std::nullopt;
    return turn->second;
  }
  return std::nullopt;
}

// What a page keeps of a history item until the last page has come: its turn, the
// messages it became, and of the item itself only what the images of a user message
// are loaded from. A saved item can be large (a long answer, a command's output) and
// its messages already hold its text, so a page must not hold it twice over.
json held_item(const json& entry, std::vector<json> messages) {
  const json& item = json_member(entry, "item");
  json kept_item = has_text(item, "type", "userMessage")
                       ? item
                       : json{{"id", json_member(item, "id")}, {"type", json_member(item, "type")}};
  return {{"item", std::move(kept_item)}, {"messages", std::move(messages)}, {"turnId", json_member(entry, "turnId")}};
}

// Refreshes the status flags and then passes `settled` through as the result, unless the refresh
// fails.
Result<bool> refreshed(Session& session, bool settled) {
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
  return settled;
}

// Collects pages, newest item first, in `page.items` and asks for the next one until the cursor
// ends, the budget is full or the pages run out. Only then are the items merged with the thread's
// current messages and published.
Result<bool> history_page(Session& session, pending::HistoryPage page, json reply) {
  const std::string& thread_id = page.thread_id;
  if (!has_thread(session, thread_id)) return refreshed(session, true);
  // The history collects what the thread keeps.
  const std::size_t budget = limit_items("thread_messages");
  // Counts messages rather than items, since one item can become several messages.
  std::size_t collected = 0;
  for (const json& entry : page.items) collected += json_member(entry, "messages").size();
  const json& data = json_member(reply, "data");
  if (!data.is_array()) return Error("Codex did not return a history page.");
  for (const json& entry : data) {
    // Items come newest first, so what is left out once the budget is full is the oldest part of
    // the history.
    if (collected >= budget) break;
    // The merge below reads the turn ID as a string without checking it again.
    if (!json_member(entry, "turnId").is_string()) return Error("A Codex history item has no turn ID.");
    const json& item_id = json_member(json_member(entry, "item"), "id");
    // An item may come twice, in this page or an earlier one; the copy held first stays.
    bool seen = false;
    for (const json& held : page.items) seen = seen || json_member(json_member(held, "item"), "id") == item_id;
    if (seen) continue;
    auto converted = convert_conversation_item(session.agent, json_member(entry, "item"));
    if (!converted) return std::move(converted).error();
    if (converted->empty()) continue;
    std::vector<json> kept = std::move(*converted);
    // Keeps the item's last messages, the ones nearest to the newer history already held. With a
    // budget of 100, 98 collected and an item of 5 messages, the first 3 are erased and 2 stay.
    if (collected + kept.size() > budget) kept.erase(kept.begin(), kept.end() - (budget - collected));
    collected += kept.size();
    page.items.push_back(held_item(entry, std::move(kept)));
  }
  // The page has been read: it is released before the thread is built, so that a
  // page of long items is not held beside the messages it became.
  const auto cursor = as_text(json_member(reply, "nextCursor"));
  reply = json();
  // A long page was parsed on another thread, whose allocator would keep what the
  // page held: it goes back to the system before the next page or the thread.
  platform::return_free_memory();
  // With a full budget the remaining pages are not requested, even if there is a cursor.
  if (cursor && collected < budget) {
    const PageStep step = next_page(page, *cursor);
    if (step == PageStep::Repeated) return Error("Codex repeated the history page cursor.");
    if (step == PageStep::Next) {
      // `thread_id` refers into `page`, which is moved away in the same call, so the request needs
      // its own copy.
      const std::string thread = thread_id;
      if (auto sent = send_agent_request(session, "thread/items/list",
                                         {{"cursor", *cursor},
                                          {"limit", kCodexPageItems},
                                          {"sortDirection", "desc"},
                                          {"threadId", thread}},
                                         std::move(page));
          !sent) {
        return std::move(sent).error();
      }
      // The document is still unchanged here; the items collected so far travel with the pending
      // operation to the next reply.
      return false;
    }
    // Pages that never fill the budget: what they held is the history.
    note_list_cut("thread/items/list");
  }

  // Oldest first; a message the thread already shows keeps what it learned live.
  // Nothing changes the document until the merged messages are published.
  const json& current = json_member(thread_of(session, thread_id), "messages");
  // The messages shown before the merge, remembered so that images are later loaded only for those
  // the history added.
  std::set<std::string> before_ids;
  for (const json& message : current) {
    if (auto id = as_text(json_member(message, "id"))) before_ids.insert(*id);
  }
  json merged = json::array();
  std::set<std::string> merged_ids;
  // The items are held newest first across all pages, so walking them backwards gives the oldest
  // first: pages [5, 4] and [3, 2] are read as 2, 3, 4, 5.
  for (auto entry = page.items.rbegin(); entry != page.items.rend(); ++entry) {
    const std::string turn = json_member(*entry, "turnId").get<std::string>();
    // Each message moves on into the thread; the page keeps only its item.
    for (json& message : (*entry)["messages"]) {
      const std::string id = message["id"].get<std::string>();
      // Recorded for every history message, including those the trim below may drop; the erase
      // after it removes these again.
      session.message_turns[{thread_id, id}] = turn;
      const json* held = find_message(current, id);
      merged.push_back(held != nullptr ? *held : std::move(message));
      merged_ids.insert(id);
    }
  }
  // Messages the history did not contain follow it in their present order. History [a, b] and
  // current [b, c] give [a, b, c], with b taken from the current thread. A message without an id
  // cannot be matched and is kept.
  for (const json& message : current) {
    auto id = as_text(json_member(message, "id"));
    if (id && merged_ids.contains(*id)) continue;
    merged.push_back(message);
    if (id) merged_ids.insert(*id);
  }
  // The messages appended from the thread can push the list over the budget again, so the oldest
  // go: of 103 with a budget of 100, the first 3.
  if (merged.size() > budget) merged.erase(merged.begin(), merged.end() - budget);
  std::set<std::string> final_ids;
  for (const json& message : merged) {
    if (auto id = as_text(json_member(message, "id"))) final_ids.insert(*id);
  }
  // Keeps the turn map in step with the messages that remain; entries of other threads are not
  // touched.
  std::erase_if(session.message_turns, [&](const auto& entry) {
    return entry.first.first == thread_id && !final_ids.contains(entry.first.second);
  });

  const std::string pointer = thread_pointer(thread_id);
  // Built in place: a list in braces would copy the messages once more.
  std::vector<PatchOperation> replaced;
  replaced.push_back(replace_op(pointer + "/messages", std::move(merged)));
  // `current` refers into the document this patch changes, so it must not be used after this
  // point.
  if (auto done = publish_patch(session, std::move(replaced)); !done) {
    return std::move(done).error();
  }
  // Loading ends in a patch of its own, after the messages are in place.
  std::vector<PatchOperation> loaded{replace_op(pointer + "/is_loading", false)};
  auto& texts = codex_protocol(session).thread_texts;
  if (auto error = texts.find(thread_id); error != texts.end()) {
    // The error is cleared only while it is still the text an earlier failed loading left there;
    // an error set since then for another reason stays. The remembered text is dropped either way.
    if (json_member(thread_of(session, thread_id), "error") == error->second) loaded.push_back(replace_op(pointer + "/error", nullptr));
    texts.erase(error);
  }
  if (auto done = publish_patch(session, std::move(loaded)); !done) return std::move(done).error();
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();

  if (thread_id == session.conversation_id) {
    // Only the session's own conversation needs to know how its last turn ended. The lookup relies
    // on the messages just published and the turn map just pruned, and the turn travels along so
    // that the reply can be matched to it.
    if (auto turn = newest_turn(session, thread_id)) {
      if (auto sent = send_agent_request(session, "thread/turns/list",
                                         {{"itemsView", "notLoaded"},
                                          {"limit", kCodexPageItems},
                                          {"sortDirection", "desc"},
                                          {"threadId", thread_id}},
                                         pending::SavedTurnStatus{*turn});
          !sent) {
        return std::move(sent).error();
      }
    }
  }
  for (const json& entry : page.items) {
    auto id = as_text(json_member(json_member(entry, "item"), "id"));
    // Skips items whose message was trimmed, which have no place for a picture, and those whose
    // message the thread already showed. Only user messages were held whole, so other items have
    // just an id and a type here.
    if (!id || !final_ids.contains(*id) || before_ids.contains(*id)) continue;
    if (auto loaded_images = load_message_images(session, thread_id, entry["item"]); !loaded_images) {
      return std::move(loaded_images).error();
    }
  }
  return false;
}

// Applies each page as it arrives, unlike the history: children are added and their reading
// started at once, so those of earlier pages remain when a later one fails or the list is cut.
Result<bool> child_thread_page(Session& session, pending::ChildThreadPage page, const json& reply) {
  const json& data = json_member(reply, "data");
  if (!data.is_array()) return Error("Codex did not return its child thread list.");
  for (const json& child : data) {
    const json& status = json_member(json_member(child, "status"), "type");
    // Children in any other state, such as "notLoaded", get no thread.
    if (status != "systemError" && status != "active" && status != "idle") continue;
    auto added = add_child_thread(session, child);
    if (!added) return std::move(added).error();
    // A child left out has no thread to read into.
    if (auto id = as_text(json_member(child, "id")); id && has_thread(session, *id)) {
      if (auto read = read_codex_thread(session, *id); !read) return std::move(read).error();
    }
  }
  if (auto cursor = as_text(json_member(reply, "nextCursor"))) {
    const PageStep step = next_page(page, *cursor);
    if (step == PageStep::Repeated) return Error("Codex repeated the child-list page cursor.");
    // Running out of pages is not an error: the cut is noted and the children found so far stand.
    if (step == PageStep::Exhausted) {
      note_list_cut("thread/list");
      return false;
    }
    if (auto sent = send_agent_request(session, "thread/list",
                                       {{"ancestorThreadId", session.conversation_id},
                                        {"cursor", *cursor},
                                        {"limit", kCodexPageItems},
                                        {"sourceKinds", json::array({"subAgentThreadSpawn"})}},
                                       std::move(page));
        !sent) {
      return std::move(sent).error();
    }
  }
  return false;
}

Result<bool> read_thread(Session& session, const pending::ReadThread& read, const json& reply) {
  const json& thread = json_member(reply, "thread");
  if (json_member(thread, "id") != read.thread_id) return Error("Codex returned metadata for a different child thread.");
  // The thread may have been closed while its metadata was being read; adding it now would bring
  // it back.
  if (session.closed_threads.contains(read.thread_id) || json_member(json_member(thread, "status"), "type") == "notLoaded") {
    return false;
  }
  if (auto added = add_child_thread(session, thread); !added) return std::move(added).error();
  // Adding can succeed without creating a thread, and then there is nothing to read into.
  if (!has_thread(session, read.thread_id)) return false;
  if (auto loaded = read_codex_thread(session, read.thread_id); !loaded) return std::move(loaded).error();
  return false;
}

Result<bool> resume_thread(Session& session, const pending::ResumeThread& resume, const json& reply) {
  const json& thread = json_member(reply, "thread");
  if (json_member(thread, "id") != resume.thread_id) return Error("Codex attached a different child thread.");
  if (!has_thread(session, resume.thread_id)) return false;
  const std::string pointer = thread_pointer(resume.thread_id);
  // The directory comes from the thread object, while model, effort and speed come from the reply
  // around it.
  if (auto done = publish_patch(session, {replace_op(pointer + "/cwd", text_or_null(json_member(thread, "cwd"))),
                                          replace_op(pointer + "/model", text_or_null(json_member(reply, "model"))),
                                          replace_op(pointer + "/effort", text_or_null(json_member(reply, "reasoningEffort"))),
                                          replace_op(pointer + "/fast", child_thread_fast(reply))});
      !done) {
    return std::move(done).error();
  }
  // Descending order with a limit of 1 returns just the newest turn, which is enough to tell
  // whether the child is working.
  if (auto sent = send_agent_request(session, "thread/turns/list",
                                     {{"itemsView", "notLoaded"}, {"limit", 1}, {"sortDirection", "desc"},
                                      {"threadId", resume.thread_id}},
                                     pending::ChildTurnStatus{resume.thread_id});
      !sent) {
    return std::move(sent).error();
  }
  return false;
}

Result<bool> child_turn_status(Session& session, const pending::ChildTurnStatus& status, const json& reply) {
  const std::string& thread_id = status.thread_id;
  if (!has_thread(session, thread_id)) return false;
  const json& data = json_member(reply, "data");
  if (!data.is_array()) return Error("Codex did not return the child turn status.");
  std::optional<std::string> running;
  // Only the newest turn can be running. An empty list or any other status leaves `running` unset,
  // meaning an idle thread.
  if (!data.empty() && has_text(data[0], "status", "inProgress")) {
    running = as_text(json_member(data[0], "id"));
    if (!running) return Error("Codex returned a child turn without its ID.");
  }
  // `emplace` does not overwrite: an entry made while the request was under way wins over the
  // reply. If it already says that no turn runs and the reply reports "t7" in progress, the thread
  // is shown as inactive, because the patch reads the entry and not `running`.
  auto [entry, inserted] = codex_protocol(session).thread_turns.emplace(thread_id, running);
  (void)inserted;
  if (auto done = publish_patch(session, {replace_op(thread_pointer(thread_id) + "/is_active", entry->second.has_value())});
      !done) {
    return std::move(done).error();
  }
  // Starts the history without a cursor, so from the newest item, and with nothing collected yet.
  if (auto sent = send_agent_request(session, "thread/items/list",
                                     {{"limit", kCodexPageItems}, {"sortDirection", "desc"}, {"threadId", thread_id}},
                                     pending::HistoryPage{thread_id, {}, std::nullopt});
      !sent) {
    return std::move(sent).error();
  }
  return false;
}

Result<bool> saved_turn_status(Session& session, const pending::SavedTurnStatus& saved, const json& reply) {
  const json& data = json_member(reply, "data");
  if (!data.is_array()) return Error("Codex did not return its saved turn status.");
  // If newer messages have arrived from another turn, the answer is about a turn that is no longer
  // the last one and must not set the flag.
  if (newest_turn(session, session.conversation_id) != saved.turn_id) return false;
  const json* turn = nullptr;
  for (const json& element : data) {
    if (json_member(element, "id") == saved.turn_id) {
      turn = &element;
      break;
    }
  }
  // The turn may lie beyond the one page requested; the flag then keeps its value.
  if (turn == nullptr) return false;
  auto status = as_text(json_member(*turn, "status"));
  if (!status) return Error("Codex returned a turn without a status.");
  if (*status == "completed") {
    session.last_turn_incomplete = false;
  } else if (*status == "interrupted") {
    session.last_turn_incomplete = true;
  } else if (*status == "failed") {
    session.last_turn_incomplete = true;
    auto text = as_text(json_member(json_member(*turn, "error"), "message")).value_or("The agent failed to complete its work.");
    if (auto shown = set_thread_error(session, session.conversation_id, text); !shown) return std::move(shown).error();
  } else if (*status != "inProgress") {
    return Error("Codex returned an unknown turn status.");
  }
  return false;
}

Result<bool> read_image(Session& session, const pending::ReadImage& image, const json& reply) {
  auto data = as_text(json_member(reply, "dataBase64"));
  // Missing or undecodable data leaves the image without its source and is not reported as an
  // error.
  if (!data) return false;
  auto source = decode_image_attachment(*data);
  if (!source) return false;
  // The picture counts toward the thread's limit for inlined images, as a
  // Markdown picture's does: one past it stays without its source.
  if (source->size() > thread_image_room(session.embedded_images, image.thread_id)) return false;
  // Measured now because the source is moved into the patch before its size is added to the
  // thread's total.
  const std::size_t source_size = source->size();
  const json& messages = json_member(thread_of(session, image.thread_id), "messages");
  if (!messages.is_array()) return false;
  auto index = find_message_index(messages, image.message_id);
  // The message may have left the thread, or lost the image, while the file was read.
  if (!index) return false;
  // Nor may the image's place still be there: a patch aimed at it would be
  // refused and take the whole session down for one picture.
  const json& images = json_member(messages[*index], "images");
  if (!images.is_array() || image.image_index >= images.size() || !images[image.image_index].is_object()) {
    return false;
  }
  if (auto done = publish_patch(session, {replace_op(thread_pointer(image.thread_id) + "/messages/" +
                                                         std::to_string(*index) + "/images/" +
                                                         std::to_string(image.image_index) + "/src",
                                                     std::move(*source))});
      !done) {
    return std::move(done).error();
  }
  // Counted only once the patch was accepted, so a picture that was not shown takes no room.
  session.embedded_images.added[image.thread_id] += source_size;
  return refreshed(session, false);
}

// A child thread's loading failed: the thread shows why and stops loading.
Result<bool> child_load_failed(Session& session, const std::string& thread_id, const std::string& text) {
  if (has_thread(session, thread_id)) {
    // Remembered so that a later successful loading can recognise this error as its own and clear
    // it.
    codex_protocol(session).thread_texts[thread_id] = text;
    const std::string pointer = thread_pointer(thread_id);
    if (auto done = publish_patch(session, {replace_op(pointer + "/is_loading", false), replace_op(pointer + "/error", text)});
        !done) {
      return std::move(done).error();
    }
  }
  return refreshed(session, true);
}

// Decides how far a failed request reaches. History, resume and turn status requests name a
// thread: a child shows the error itself, while for the session's own conversation the error is
// returned to the caller.
Result<bool> loading_failed(Session& session, const PendingOperation& operation, const Error& error) {
  std::optional<std::string> thread_id;
  if (const auto* page = std::get_if<pending::HistoryPage>(&operation)) thread_id = page->thread_id;
  if (const auto* resume = std::get_if<pending::ResumeThread>(&operation)) thread_id = resume->thread_id;
  if (const auto* status = std::get_if<pending::ChildTurnStatus>(&operation)) thread_id = status->thread_id;
  if (thread_id) {
    if (*thread_id == session.conversation_id) return error;
    return child_load_failed(session, *thread_id, error.message());
  }
  if (std::holds_alternative<pending::ChildThreadPage>(operation)) {
    log::warn(log::Target::Session, "Could not discover Codex child threads.", {{"error", error.display()}});
    // The session works without its undiscovered children, so the failure is only logged.
    return refreshed(session, true);
  }
  if (std::holds_alternative<pending::ReadThread>(operation)) return refreshed(session, true);
  // This request concerns the session's own conversation, so its failure is returned like that of
  // its history.
  if (std::holds_alternative<pending::SavedTurnStatus>(operation)) return error;
  return false;  // an image that could not be read stays as it was
}

}  // namespace

// Entry point for these replies: a failed request goes to `loading_failed`, a successful one to
// the handler for its kind. Errors the handlers find in a reply's content are returned directly
// and do not pass through `loading_failed`.
Result<bool> apply_loading_reply(Session& session, PendingOperation operation, Result<json> outcome) {
  if (!outcome) return loading_failed(session, operation, outcome.error());
  json& reply = *outcome;
  return std::visit(
      [&](auto& kind) -> Result<bool> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, pending::HistoryPage>) {
          // The reply is moved in, not lent, so that the handler can release the page's memory
          // before it builds the thread.
          return history_page(session, std::move(kind), std::move(reply));
        } else if constexpr (std::is_same_v<Kind, pending::ChildThreadPage>) {
          return child_thread_page(session, std::move(kind), reply);
        } else if constexpr (std::is_same_v<Kind, pending::ReadThread>) {
          return read_thread(session, kind, reply);
        } else if constexpr (std::is_same_v<Kind, pending::ResumeThread>) {
          return resume_thread(session, kind, reply);
        } else if constexpr (std::is_same_v<Kind, pending::ChildTurnStatus>) {
          return child_turn_status(session, kind, reply);
        } else if constexpr (std::is_same_v<Kind, pending::SavedTurnStatus>) {
          return saved_turn_status(session, kind, reply);
        } else if constexpr (std::is_same_v<Kind, pending::ReadImage>) {
          return read_image(session, kind, reply);
        } else {
          // Other kinds of pending operation are accepted and change nothing.
          return false;
        }
      },
      operation);
}

}  // namespace tidewharf
