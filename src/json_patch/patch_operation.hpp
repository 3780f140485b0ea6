#pragma once
// One change of a session document, and the builders through which the rest
// of the server makes them. Paths are always built by the server (from
// `thread_pointer` and fixed key names), never parsed from what a peer sent.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewharf {

using json = nlohmann::json;

enum class PatchKind { Add, Remove, Replace, Append };

struct PatchOperation {
  PatchKind kind = PatchKind::Add;
  std::string path;
  // The new value; unused (null) for Remove, a string for Append.
  json value;

  friend bool operator==(const PatchOperation&, const PatchOperation&) = default;
};

// "add", "remove", "replace" or "append": the operation's `op` in JSON.
std::string_view patch_kind_name(PatchKind kind) noexcept;

// Each builder checks that `path` is a valid JSON Pointer; an invalid one is a
// bug of the caller and stops the server.
PatchOperation add_op(std::string path, json value);
PatchOperation replace_op(std::string path, json value);
PatchOperation remove_op(std::string path);
// Appends `text` to the string at `path`.
PatchOperation append_op(std::string path, std::string text);

// A list of the one operation, its value moved in: a list written in braces
// copies its operations, and a long text with them.
std::vector<PatchOperation> patch_of(PatchOperation operation);

// The JSON form {"op", "path"[, "value"]}. Copies the value.
void to_json(json& out, const PatchOperation& operation);

// The JSON text of a list of operations as it goes out in `session.patch`:
// written straight from the operations, so its cost follows the size of the
// patch and never that of the document it applies to. Strings that are not
// valid UTF-8 are written with U+FFFD in place of the bad bytes.
std::string serialize_patch(std::span<const PatchOperation> operations);
void serialize_patch_to(std::string& out, std::span<const PatchOperation> operations);

}  // namespace tidewharf
