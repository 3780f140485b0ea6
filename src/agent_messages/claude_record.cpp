/*
 * Turns one Claude Code record into a list of thread messages in JSON form. convert_claude_record
 * sorts records by type: compaction records go to compaction_message, user and assistant records
 * have their content blocks walked in order, and other types give an empty list. Assistant blocks
 * become one message each, while a user record's texts and images are gathered and sent as a
 * single message after the walk. The helpers for images and tool calls check a block before they
 * use it, and the first defect ends the conversion, dropping the messages built so far. Nothing is
 * kept between calls.
 */
#include "agent_messages/claude_record.hpp"

#include <optional>
#include <string>

#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/image_attachment.hpp"
#include "records/message.hpp"
#include "agent_messages/message_readers.hpp"
#include "agent_messages/pretty_json.hpp"
#include "agent_messages/unified_diff.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// An empty string counts as absent, just like a value of another type, so callers need one check
// for both.
std::optional<std::string> non_empty_text(const json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

// A `uuid` that is text settles the matter even when it is empty: the record then has no id, and
// the message's own `id` is not tried. That second source serves only records whose `uuid` is not
// text.
std::optional<std::string> record_id(const json& record) {
  const json& uuid = json_member(record, "uuid");
  if (uuid.is_string()) return non_empty_text(uuid);
  return non_empty_text(json_member(json_member(record, "message"), "id"));
}

// nullopt: the block is skipped.
Result<std::optional<Image>> image_of(const json& block) {
  // There are three outcomes to keep apart: an Error fails the whole record, an empty optional
  // drops just this block, and an Image is shown. A source that lacks its required fields is an
  // error, while one that is well formed but cannot be shown is dropped.
  const json& source = json_member(block, "source");
  const json& type = json_member(source, "type");
  if (!type.is_string()) return Error("Claude Code returned an image without its source type.");
  if (type == "base64") {
    const json& data = json_member(source, "data");
    if (!data.is_string()) return Error("Claude Code returned an image without Base64 data.");
    auto url = decode_image_attachment(data.get_ref<const std::string&>());
    if (!url) {
      // A picture that Claude Code saved from an older prompt, or from
      // another front end, and that no browser can show: the message goes
      // on without it rather than failing the agent, or the conversation's
      // loading, for one attachment.
      log::warn(log::Target::Session, "A saved image was passed over.", {{"error", url.error().display()}});
      return std::optional<Image>();
    }
    return std::optional<Image>(Image{"Image", std::move(*url)});
  }
  if (type == "url") {
    const json& url = json_member(source, "url");
    if (!url.is_string()) return Error("Claude Code returned an image without its URL.");
    // Only images carried inside the URL itself are kept. A web address is dropped, so no message
    // makes the browser fetch a picture from elsewhere.
    if (!url.get_ref<const std::string&>().starts_with("data:image/")) return std::optional<Image>();
    return std::optional<Image>(Image{"Image", url.get<std::string>()});
  }
  // A source type other than the two above is skipped, not refused.
  return std::optional<Image>();
}

bool is_file_tool(std::string_view name) {
  return name == "Read" || name == "Edit" || name == "Write" || name == "NotebookEdit";
}

// Builds the message for one tool call from the block's own id, so the record's id is not needed.
// Every tool starts with its whole input as pretty JSON in `detail`; the branches below remove it
// where a command or a file change shows the same content.
Result<Message> tool_message(const json& block) {
  auto id = non_empty_text(json_member(block, "id"));
  if (!id) return Error("Claude Code returned a tool call without its ID.");
  auto name = non_empty_text(json_member(block, "name"));
  if (!name) return Error("Claude Code returned a tool call without its name.");
  const json& input = json_member(block, "input");
  if (!input.is_object()) return Error("Claude Code returned a tool call without valid input.");

  ToolMessage tool;
  tool.name = claude_tool_name(*name);
  tool.file_path = as_text(json_member(input, *name == "NotebookEdit" ? "notebook_path" : "file_path"));
  auto detail = to_pretty_json(input);
  if (!detail) return std::move(detail).error();
  tool.detail = std::move(*detail);
  // This must stay ahead of the Edit and Write branches, which dereference `file_path` unchecked.
  // For NotebookEdit the path came from `notebook_path`, so a notebook call without that member
  // fails here too.
  if (is_file_tool(*name) && (!tool.file_path || tool.file_path->empty())) {
    return Error("Claude Code returned a file tool without its path.");
  }
  if (*name == "Bash") {
    const json& command = json_member(input, "command");
    if (!command.is_string()) return Error("Claude Code returned a command without its text.");
    tool.command = command.get<std::string>();
    tool.detail.reset();
  } else if (*name == "Edit") {
    // An empty string is valid on either side, as when text is inserted or deleted; only a value
    // that is not text is an error. Unlike Write, an Edit keeps `detail` beside its change.
    const json& old_string = json_member(input, "old_string");
    if (!old_string.is_string()) return Error("Claude Code returned an edit without its original text.");
    const json& new_string = json_member(input, "new_string");
    if (!new_string.is_string()) return Error("Claude Code returned an edit without its replacement text.");
    FileChange change;
    change.path = *tool.file_path;
    change.patch =
        diff_texts_within_limit(old_string.get_ref<const std::string&>(), new_string.get_ref<const std::string&>());
    // The diff counts lines from the start of the excerpts, not of the file.
    change.fragment = true;
    tool.changes.push_back(std::move(change));
  } else if (*name == "Write") {
    const json& content = json_member(input, "content");
    if (!content.is_string()) return Error("Claude Code returned a file write without its text.");
    // The size is in bytes, and content of exactly the limit still becomes a change. `detail` is
    // reset only inside this branch, so a larger write is left with its input to show and an empty
    // change list.
    if (content.get_ref<const std::string&>().size() <= limit_bytes("file_text_bytes")) {
      FileChange change;
      change.path = *tool.file_path;
      change.after_text = content.get<std::string>();
      tool.changes.push_back(std::move(change));
      tool.detail.reset();
    }
  }
  // The call waits for its result, which the live translation or the
  // transcript loader applies later.
  return Message{std::move(*id), Role::Assistant, std::nullopt, std::move(tool)};
}

// Tried in this order, and the first one that holds non-empty text wins.
constexpr const char* kAnchorPointers[] = {"/preserved_messages/anchor_uuid", "/preserved_segment/anchor_uuid",
                                           "/preservedMessages/anchorUuid", "/preservedSegment/anchorUuid"};

// A boundary record gives a completed Compact tool, a status record a running one. The id starts
// as the record's `uuid`, which is required in both cases, and only a boundary may swap it for an
// anchor's id.
Result<std::vector<json>> compaction_message(const json& record, bool boundary) {
  auto uuid = non_empty_text(json_member(record, "uuid"));
  if (!uuid) return Error("Claude Code reported compaction without its event UUID.");
  const json& metadata = json_member(record, "compact_metadata");
  ToolMessage tool;
  tool.name = ToolName::Kind::Compact;
  std::string id = *uuid;
  if (boundary) {
    tool.flags.completed = true;
    if (metadata.is_object()) {
      for (const char* pointer : kAnchorPointers) {
        const json::json_pointer at(pointer);
        // `at` throws for a pointer that leads nowhere, so `contains` has to come first. An anchor
        // that is present but empty or not text does not end the search; the next pointer is
        // tried.
        if (!metadata.contains(at)) continue;
        if (auto anchor = non_empty_text(metadata.at(at))) {
          id = std::move(*anchor);
          break;
        }
      }
    }
  } else {
    tool.flags.running = true;
  }
  // The stream writes the metadata's names in snake case, the transcript in
  // camel case.
  tool.duration_ms = read_count(json_member(metadata, "duration_ms"));
  // The second spelling is read only when the first gave no count, so a duration of 0 in the first
  // one stands.
  if (!tool.duration_ms) tool.duration_ms = read_count(json_member(metadata, "durationMs"));
  std::vector<json> messages;
  messages.push_back(message_to_value(Message{std::move(id), Role::Assistant, std::nullopt, std::move(tool)}));
  return messages;
}

// `text` is nullopt for a message that consists of images alone.
Message text_message(std::string id, Role role, std::optional<std::string> text, std::vector<Image> images) {
  return Message{std::move(id), role, std::nullopt, TextMessage{std::move(text), std::move(images)}};
}

// The id of an assistant block after the first one: "<record id>/<k>".
std::string block_id(const std::string& id, std::size_t k) { return k == 0 ? id : id + "/" + std::to_string(k); }

}  // namespace

Result<std::vector<json>> convert_claude_record(const json& record) {
  // Tested before anything else, so a meta record yields no messages even when the rest of it is
  // malformed.
  if (is_true(record, "isMeta")) return std::vector<json>{};
  const json& type = json_member(record, "type");
  if (type == "system") {
    const json& subtype = json_member(record, "subtype");
    if (subtype == "compact_boundary") return compaction_message(record, true);
    if (subtype == "status" && has_text(record, "status", "compacting")) return compaction_message(record, false);
    return std::vector<json>{};
  }
  if (type != "assistant" && type != "user") return std::vector<json>{};
  const bool user = type == "user";
  const json& content = json_member(json_member(record, "message"), "content");
  // Missing content is a defect, but an empty array is not: it passes through the loop and yields
  // no messages.
  if (content.is_null()) return Error("Claude Code returned a conversation record without content.");
  auto id = record_id(record);

  std::vector<json> messages;
  // Content given as plain text is the whole message. Empty text returns before the id is checked,
  // because an id is demanded only once there is something to show.
  if (user && content.is_string()) {
    if (content.get_ref<const std::string&>().empty()) return messages;
    if (!id) return Error("Claude Code returned a user message without its ID.");
    messages.push_back(message_to_value(text_message(*id, Role::User, content.get<std::string>(), {})));
    return messages;
  }
  if (!content.is_array()) return Error("Claude Code returned invalid conversation content.");

  // A user record has one id, so its blocks must end up in one message. Texts are joined by a
  // blank line: "a" and "b" become "a\n\nb". Images are collected beside them, and their position
  // among the texts is lost.
  std::optional<std::string> user_text;
  std::vector<Image> user_images;
  for (std::size_t k = 0; k < content.size(); ++k) {
    const json& block = content[k];
    const json& block_type = json_member(block, "type");
    // A block without a type fails the record, but a typed block that no branch below handles,
    // such as a tool result, is passed over in silence.
    if (!block_type.is_string()) return Error("Claude Code returned a content block without its type.");
    if (block_type == "text") {
      const json& text = json_member(block, "text");
      if (!text.is_string()) return Error("Claude Code returned invalid conversation text.");
      if (text.get_ref<const std::string&>().empty()) continue;
      if (user) {
        if (user_text) {
          *user_text += "\n\n";
          *user_text += text.get_ref<const std::string&>();
        } else {
          user_text = text.get<std::string>();
        }
        continue;
      }
      if (!id) return Error("Claude Code returned assistant text without its ID.");
      // `k` counts all blocks, also the skipped ones. With record id "r", the blocks thinking,
      // text, tool call, text give the text messages "r/1" and "r/3", and the tool message keeps
      // its own id. The ids therefore do not depend on which blocks were shown.
      messages.push_back(message_to_value(text_message(block_id(*id, k), Role::Assistant, text.get<std::string>(), {})));
    } else if (block_type == "image") {
      auto image = image_of(block);
      if (!image) return std::move(image).error();
      if (!*image) continue;
      if (user) {
        user_images.push_back(std::move(**image));
        continue;
      }
      if (!id) return Error("Claude Code returned an assistant image without its ID.");
      std::vector<Image> images;
      images.push_back(std::move(**image));
      messages.push_back(message_to_value(text_message(block_id(*id, k), Role::Assistant, std::nullopt, std::move(images))));
    } else if (block_type == "tool_use" || block_type == "server_tool_use") {
      if (user) return Error("Claude Code returned a tool call in a user message.");
      auto tool = tool_message(block);
      if (!tool) return std::move(tool).error();
      messages.push_back(message_to_value(std::move(*tool)));
    }
  }
  // A user record that held only tool results or skipped images ends here without a message, and
  // then a missing id is no error.
  if (user && (user_text || !user_images.empty())) {
    if (!id) return Error("Claude Code returned a user message without its ID.");
    messages.push_back(message_to_value(text_message(*id, Role::User, std::move(user_text), std::move(user_images))));
  }
  return messages;
}

}  // namespace tidewharf
