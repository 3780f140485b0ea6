#pragma once
// A patch as a browser receives it in `session.patch`, read back into the
// engine's operations. The socket tests, the translation fuzzer and the patch
// fuzzer all read patches this one way; nothing here needs GoogleTest, so the
// fuzz harnesses can use it too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/json_pointer.hpp"
#include "json_patch/patch_operation.hpp"

namespace tidewharf::testing_support {

// One operation from its kind ("add", "remove", "replace", "append"), path
// and value; nullopt when the kind is unknown, the path is no JSON Pointer or
// an append's value is no string (the builders would stop the program).
inline std::optional<PatchOperation> operation_from(std::string_view kind, const std::string& path,
                                                    const nlohmann::json& value) {
  if (!is_valid_json_pointer(path)) return std::nullopt;
  if (kind == "add") return add_op(path, value);
  if (kind == "replace") return replace_op(path, value);
  if (kind == "remove") return remove_op(path);
  if (kind == "append" && value.is_string()) return append_op(path, value.get<std::string>());
  return std::nullopt;
}

// One operation in its JSON form {"op", "path"[, "value"]}.
inline std::optional<PatchOperation> operation_from(const nlohmann::json& op) {
  if (!op.is_object()) return std::nullopt;
  const auto kind = op.find("op");
  const auto path = op.find("path");
  if (kind == op.end() || !kind->is_string() || path == op.end() || !path->is_string()) return std::nullopt;
  const auto value = op.find("value");
  return operation_from(kind->get<std::string>(), path->get<std::string>(),
                        value == op.end() ? nlohmann::json() : *value);
}

// A whole received patch; nullopt when it is no list or any of its
// operations is malformed.
inline std::optional<std::vector<PatchOperation>> operations_from(const nlohmann::json& patch) {
  if (!patch.is_array()) return std::nullopt;
  std::vector<PatchOperation> operations;
  operations.reserve(patch.size());
  for (const nlohmann::json& op : patch) {
    auto operation = operation_from(op);
    if (!operation) return std::nullopt;
    operations.push_back(std::move(*operation));
  }
  return operations;
}

}  // namespace tidewharf::testing_support
