/*
 * Applies patch operations to a JSON document and can take them back. apply_operations passes each
 * operation through apply_one to the apply_ function for its kind, which changes the document and
 * returns the inverse as an UndoEntry. These functions make their checks before they change
 * anything, so a failed operation needs no undoing itself and only the logged ones are reversed.
 * undo reuses the same functions to run the inverses. Both public functions share this path and
 * differ only in whether the operations are const, which decides if take_value copies or moves.
 */
#include "json_patch/apply_patch.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_patch/json_pointer.hpp"
#include "runtime/invariant.hpp"
#include "runtime/limits.hpp"
#include "runtime/spare_buffer.hpp"

namespace tidewharf {
namespace {

using pointer_detail::UnescapedToken;

// The inverse of one applied operation: a standard operation, or a
// truncation of the string at `path` back to `length` bytes.
struct UndoEntry {
  // Add and Replace carry the old value to put back, Truncate carries `length`, and Remove needs
  // the path alone.
  enum class Kind { Add, Remove, Replace, Truncate };
  Kind kind;
  std::string path;
  json value;
  std::size_t length = 0;
};

using Applied = Result<UndoEntry>;

Error invalid_path() { return Error("The patch path is not a valid JSON pointer."); }

// Both parts are views into the path that was split, so that path must outlive them.
struct SplitPath {
  std::string_view parent;
  std::string_view last;  // still escaped
};

// Only for non-empty valid pointers, which always hold a "/".
SplitPath split_last(std::string_view path) {
  // A slash inside a key is written "~1", so the last "/" is a real separator. "/a/b~1c" splits
  // into "/a" and "b~1c"; "/a" splits into "" and "a", and the empty parent names the document
  // itself.
  std::size_t slash = path.rfind('/');
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The inverse depends on what was there before: Replace if the add overwrote the document or an
// existing member, Remove if it created something.
Applied apply_add(json& document, std::string_view path, json value) {
  if (!is_valid_json_pointer(path)) return invalid_path();
  if (path.empty()) {
    UndoEntry inverse{UndoEntry::Kind::Replace, std::string(), std::exchange(document, std::move(value))};
    return inverse;
  }
  auto [parent_path, raw_last] = split_last(path);
  json* parent = resolve_pointer(document, parent_path);
  if (parent == nullptr) return Error("Add target parent does not exist.");
  if (parent->is_array()) {
    auto& elements = parent->get_ref<json::array_t&>();
    // "-" means one past the last element. An explicit index may equal the size too, which also
    // appends; a larger one would leave a gap and is refused.
    std::size_t index = elements.size();
    if (raw_last != "-") {
      auto parsed = parse_array_index(raw_last);
      if (!parsed) return Error("Add target index is not a valid array index.");
      if (*parsed > elements.size()) return Error("Add target index is out of range.");
      index = *parsed;
    }
    // The inverse needs the actual index, because "-" names no existing element when it is
    // removed. Adding at "/list/-" to three elements records "/list/3".
    std::string inverse_path(parent_path);
    inverse_path += '/';
    inverse_path += std::to_string(index);
    elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
    return UndoEntry{UndoEntry::Kind::Remove, std::move(inverse_path), nullptr};
  }
  if (parent->is_object()) {
    auto& members = parent->get_ref<json::object_t&>();
    // Held in a variable because key.view() may point into its storage and is used again below.
    UnescapedToken key(raw_last);
    auto found = members.find(key.view());
    if (found != members.end()) {
      // Adding a member that exists overwrites it, so the inverse must bring the old value back
      // rather than remove the key.
      return UndoEntry{UndoEntry::Kind::Replace, std::string(path),
                       std::exchange(found->second, std::move(value))};
    }
    members.emplace(std::string(key.view()), std::move(value));
    return UndoEntry{UndoEntry::Kind::Remove, std::string(path), nullptr};
  }
  return Error("Add target parent is not an object or an array.");
}

// A missing parent, a scalar parent, an absent key and a bad index all fall through to the same
// error at the end. "-" is among the bad indexes, as it is not a number.
Applied apply_remove(json& document, std::string_view path) {
  if (!is_valid_json_pointer(path)) return invalid_path();
  if (path.empty()) return Error("The whole document cannot be removed.");
  auto [parent_path, raw_last] = split_last(path);
  json* parent = resolve_pointer(document, parent_path);
  if (parent != nullptr && parent->is_object()) {
    auto& members = parent->get_ref<json::object_t&>();
    auto found = members.find(UnescapedToken(raw_last).view());
    if (found != members.end()) {
      UndoEntry inverse{UndoEntry::Kind::Add, std::string(path), std::move(found->second)};
      members.erase(found);
      return inverse;
    }
  } else if (parent != nullptr && parent->is_array()) {
    auto& elements = parent->get_ref<json::array_t&>();
    auto index = parse_array_index(raw_last);
    if (index && *index < elements.size()) {
      auto position = elements.begin() + static_cast<std::ptrdiff_t>(*index);
      // The value is moved out before erase destroys its element. Removing "/1" from [a, b, c]
      // leaves [a, c], and adding b at "/1" restores the order.
      UndoEntry inverse{UndoEntry::Kind::Add, std::string(path), std::move(*position)};
      elements.erase(position);
      return inverse;
    }
  }
  return Error("Remove target does not exist.");
}

// Needs no path check of its own, since resolve_pointer returns nullptr for an invalid pointer. An
// empty path replaces the whole document, which the inverse of a root add relies on.
Applied apply_replace(json& document, std::string_view path, json value) {
  json* target = resolve_pointer(document, path);
  if (target == nullptr) return Error("Replace target does not exist.");
  return UndoEntry{UndoEntry::Kind::Replace, std::string(path), std::exchange(*target, std::move(value))};
}

// A long text grows in the spare buffer when one is offered (see
// spare_buffer): into memory already written rather than new memory.
void append_text(std::string& text, const std::string& addition) {
  // The spare buffer is tried only when the addition is long and the text would have to reallocate
  // anyway. Without one, the ordinary append below does the work.
  if (addition.size() >= limit_bytes("long_text_bytes") && text.size() + addition.size() > text.capacity()) {
    if (auto room = take_spare_buffer(text.size() + addition.size())) {
      room->append(text);
      room->append(addition);
      text.swap(*room);
      return;
    }
  }
  text += addition;
}

Applied apply_append(json& document, std::string_view path, const json& value) {
  if (!value.is_string()) return Error("Append value must be a string.");
  json* target = resolve_pointer(document, path);
  if (target == nullptr || !target->is_string()) return Error("Append target must be an existing string.");
  auto& text = target->get_ref<std::string&>();
  // The old size must be taken before the append. If "ab" grows to "abcd", the inverse holds 2 and
  // cuts the text back to "ab", so no copy of the old text is needed.
  UndoEntry inverse{UndoEntry::Kind::Truncate, std::string(path), nullptr, text.size()};
  append_text(text, value.get_ref<const std::string&>());
  return inverse;
}

// A copy of `value` for the document, its long texts copied into the spare
// buffer while one is offered.
json document_copy(const json& value) {
  // Containers are rebuilt member by member so that a long text at any depth reaches this branch;
  // short texts and other scalars use the plain copy.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < limit_bytes("long_text_bytes")) return value;
    auto room = take_spare_buffer(text.size());
    if (!room) return value;
    room->append(text);
    return json(std::move(*room));
  }
  if (value.is_object()) {
    json copy = json::object();
    auto& members = copy.get_ref<json::object_t&>();
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) members.emplace(key, document_copy(member));
    return copy;
  }
  if (value.is_array()) {
    json copy = json::array();
    auto& elements = copy.get_ref<json::array_t&>();
    elements.reserve(value.size());
    for (const json& element : value) elements.push_back(document_copy(element));
    return copy;
  }
  return value;
}

// `value` is the operation's own: moved into the document when the caller
// gives it up, copied when the operation is const.
template <class Value>
json take_value(Value&& value) {
  // The const of the operation arrives here through the deduced type: std::move on a const value
  // gives a const rvalue, which cannot be moved from and is therefore copied.
  if constexpr (std::is_const_v<std::remove_reference_t<Value>>) {
    return document_copy(value);
  } else {
    return std::move(value);
  }
}

template <class Value>
Applied apply_one(json& document, PatchKind kind, std::string_view path, Value&& value) {
  // take_value runs before the path is looked at, which is why add and replace give up a movable
  // value even when they fail. Append only reads its value, and remove ignores it.
  switch (kind) {
    case PatchKind::Add: return apply_add(document, path, take_value(std::forward<Value>(value)));
    case PatchKind::Remove: return apply_remove(document, path);
    case PatchKind::Replace: return apply_replace(document, path, take_value(std::forward<Value>(value)));
    case PatchKind::Append: return apply_append(document, path, value);
  }
  return Error("Unknown patch operation.");
}

// Each entry is undone on exactly the document its own operation produced,
// so undoing cannot fail; if it did, the document could no longer be trusted.
void undo(json& document, UndoEntry& entry) {
  // The inverses that these calls return in turn are dropped; only their success is checked.
  switch (entry.kind) {
    case UndoEntry::Kind::Add:
      expect(apply_add(document, entry.path, std::move(entry.value)).ok(), "applied patch has a valid inverse");
      return;
    case UndoEntry::Kind::Remove:
      expect(apply_remove(document, entry.path).ok(), "applied patch has a valid inverse");
      return;
    case UndoEntry::Kind::Replace:
      expect(apply_replace(document, entry.path, std::move(entry.value)).ok(), "applied patch has a valid inverse");
      return;
    case UndoEntry::Kind::Truncate: {
      json* target = resolve_pointer(document, entry.path);
      expect(target != nullptr && target->is_string(), "appended string still exists");
      auto& text = target->get_ref<std::string&>();
      if (text.size() > entry.length) text.resize(entry.length);
      return;
    }
  }
}

template <class Operation>
Result<void> apply_operations(json& document, std::span<Operation> operations) {
  std::vector<UndoEntry> undo_log;
  // Room for one entry per operation, so push_back never has to allocate after an operation has
  // already changed the document.
  undo_log.reserve(operations.size());
  for (Operation& operation : operations) {
    Applied applied = apply_one(document, operation.kind, operation.path, std::move(operation.value));
    if (!applied.ok()) {
      // The order matters because array paths depend on later shifts. From [x], adding a at "/0"
      // and removing "/1" gives [a]. Backwards, x returns at "/1" and then "/0" is removed, giving
      // [x]; forwards, the list would be empty when x is due at "/1", which is out of range.
      for (auto entry = undo_log.rbegin(); entry != undo_log.rend(); ++entry) undo(document, *entry);
      return std::move(applied).error();
    }
    undo_log.push_back(std::move(applied).value());
  }
  return {};
}

}  // namespace

Result<void> apply_patch(json& document, std::span<const PatchOperation> operations) {
  return apply_operations(document, operations);
}

Result<void> apply_patch_moving_values(json& document, std::span<PatchOperation> operations) {
  return apply_operations(document, operations);
}

}  // namespace tidewharf
