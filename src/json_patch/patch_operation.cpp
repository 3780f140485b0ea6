/*
 * Builds single edits of a JSON document and turns them into JSON, as a json value or directly as
 * text. The four named builders share one check of the path, so an operation they return carries a
 * pointer that passed it. to_json and serialize_patch_to write the same members for an operation;
 * the second appends to the caller's string and builds no json tree on the way.
 */
#include "json_patch/patch_operation.hpp"

#include "json_patch/json_pointer.hpp"
#include "runtime/invariant.hpp"
#include "runtime/json_text.hpp"

namespace tidewharf {
namespace {

PatchOperation checked(PatchKind kind, std::string path, json value) {
  expect(is_valid_json_pointer(path), "valid internal JSON pointer");
  return PatchOperation{kind, std::move(path), std::move(value)};
}

}  // namespace

std::string_view patch_kind_name(PatchKind kind) noexcept {
  switch (kind) {
    case PatchKind::Add: return "add";
    case PatchKind::Remove: return "remove";
    case PatchKind::Replace: return "replace";
    case PatchKind::Append: return "append";
  }
  // Reached only when kind holds a number outside the enumerators, since each of those returns
  // above.
  return "add";
}

PatchOperation add_op(std::string path, json value) {
  return checked(PatchKind::Add, std::move(path), std::move(value));
}

PatchOperation replace_op(std::string path, json value) {
  return checked(PatchKind::Replace, std::move(path), std::move(value));
}

PatchOperation remove_op(std::string path) {
  return checked(PatchKind::Remove, std::move(path), nullptr);
}

PatchOperation append_op(std::string path, std::string text) {
  return checked(PatchKind::Append, std::move(path), std::move(text));
}

std::vector<PatchOperation> patch_of(PatchOperation operation) {
  std::vector<PatchOperation> operations;
  operations.push_back(std::move(operation));
  return operations;
}

void to_json(json& out, const PatchOperation& operation) {
  out = json::object();
  out["op"] = patch_kind_name(operation.kind);
  out["path"] = operation.path;
  // An Add or Replace of null still writes "value":null; only the kind decides whether the member
  // appears.
  if (operation.kind != PatchKind::Remove) out["value"] = operation.value;
}

void serialize_patch_to(std::string& out, std::span<const PatchOperation> operations) {
  // Keys in sorted order, like every object the server writes.
  out += '[';
  // An empty span leaves this true and gives "[]"; two operations get exactly one comma between
  // them.
  bool first = true;
  for (const auto& operation : operations) {
    if (!first) out += ',';
    first = false;
    // The kind name is a plain word and goes between literal quotes unescaped, while the path is
    // left to append_json_string, which supplies its own quotes.
    out += R"({"op":")";
    out += patch_kind_name(operation.kind);
    out += R"(","path":)";
    append_json_string(out, operation.path);
    if (operation.kind != PatchKind::Remove) {
      out += R"(,"value":)";
      append_json_text(out, operation.value);
    }
    out += '}';
  }
  out += ']';
}

std::string serialize_patch(std::span<const PatchOperation> operations) {
  std::string out;
  serialize_patch_to(out, operations);
  return out;
}

}  // namespace tidewharf
