#pragma once
// Message: one entry of a thread's `messages`, a text or a tool call. This is
// the one place where a message's JSON form is made; once serialized, a
// message changes only through patch operations on that form.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/file_change.hpp"
#include "records/image.hpp"
#include "records/message_role.hpp"
#include "records/tool_name.hpp"
#include "records/tool_status.hpp"

namespace tidewharf {

// A tool's six status flags. Writers set at most one, unless the agent's own
// data contradicts itself.
struct ToolFlags {
  bool needs_approval = false;
  bool running = false;
  bool completed = false;
  bool rejected = false;
  bool cancelled = false;
  bool failed = false;

  static ToolFlags of(ToolStatus status) noexcept;
  friend bool operator==(const ToolFlags&, const ToolFlags&) = default;
};

struct TextMessage {
  std::optional<std::string> text;
  std::vector<Image> images;
};

struct ToolMessage {
  ToolName name = ToolName::Kind::Read;
  ToolFlags flags;
  std::optional<std::string> error;      // the failure the agent reported
  std::optional<std::string> reason;     // the agent's justification for a permission request
  std::optional<std::string> command;    // a shell tool's command line
  std::optional<std::string> file_path;  // the file a file tool reads or writes
  std::optional<std::string> detail;     // the call's input for display
  std::optional<std::string> output;     // the call's result for display
  std::optional<std::string> signal;     // the signal that ended a command
  std::vector<FileChange> changes;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::int32_t> exit_code;
};

struct Message {
  std::string id;
  Role role = Role::Assistant;
  std::optional<bool> sent;  // only queue entries carry it
  std::variant<TextMessage, ToolMessage> content;
};

// Text: id, role, type "text", text (or null), images[, sent].
// Tool: id, role, type "tool", name, the six flags, error, reason, command,
// file_path, detail, output, signal, changes, duration_ms, exit_code[, sent];
// absent values as null. `sent` is the only key ever left out.
nlohmann::json serialize_message(const Message& message);

// serialize_message for a record that is not needed afterwards.
nlohmann::json message_to_value(Message message);

// Predicates on a message's serialized form, as it stands in a document.
// A tool that neither completed nor failed; rejected and cancelled tools count.
bool is_unfinished_tool(const nlohmann::json& message);
// A tool that is not completed, failed, rejected or cancelled.
bool is_open_tool(const nlohmann::json& message);

}  // namespace tidewharf
