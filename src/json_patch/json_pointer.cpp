/*
 * Checks, builds and follows JSON Pointers. resolve_pointer validates the whole pointer, then
 * takes one token at a time, unescapes it with UnescapedToken and steps down through child until
 * the pointer is used up. Lookups never create a member or an element.
 */
#include "json_patch/json_pointer.hpp"

#include <charconv>

namespace tidewharf {

bool is_valid_json_pointer(std::string_view pointer) noexcept {
  if (pointer.empty()) return true;
  if (pointer.front() != '/') return false;
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] != '~') continue;
    // The end test comes first, so pointer[i + 1] is never read past the end. "/a~1b" passes;
    // "/a~" and "/a~2" do not.
    if (i + 1 == pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1')) return false;
  }
  return true;
}

std::string escape_pointer_token(std::string_view token) {
  std::string escaped;
  escaped.reserve(token.size());
  // One pass over the input, so the "~" of a fresh "~1" is not escaped again: "a/b~" becomes
  // "a~1b~0".
  for (char c : token) {
    if (c == '~') {
      escaped += "~0";
    } else if (c == '/') {
      escaped += "~1";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Only the token is escaped; `pointer` must already be in escaped form. Extending "" by "a" gives
// "/a".
std::string append_pointer_token(std::string_view pointer, std::string_view token) {
  std::string result;
  result.reserve(pointer.size() + 1 + token.size());
  result.append(pointer);
  result += '/';
  result += escape_pointer_token(token);
  return result;
}

std::optional<std::size_t> parse_array_index(std::string_view token) noexcept {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t index = 0;
  // The characters are known to be digits by now, so what can still fail is a number too large for
  // size_t, which gives nullopt.
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), index);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return index;
}

namespace pointer_detail {

UnescapedToken::UnescapedToken(std::string_view raw) {
  // The view then refers to the caller's characters, which must outlive this object.
  if (raw.find('~') == std::string_view::npos) {
    view_ = raw;
    return;
  }
  storage_.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '~' && i + 1 < raw.size()) {
      // Both characters of an escape are consumed together, so "~01" becomes "~1" and not "/".
      storage_ += raw[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      storage_ += raw[i];
    }
  }
  view_ = storage_;
}

json* child(json& parent, std::string_view token) {
  if (parent.is_object()) {
    auto& members = parent.get_ref<json::object_t&>();
    auto found = members.find(token);
    return found == members.end() ? nullptr : &found->second;
  }
  if (parent.is_array()) {
    auto& elements = parent.get_ref<json::array_t&>();
    auto index = parse_array_index(token);
    if (!index || *index >= elements.size()) return nullptr;
    return &elements[*index];
  }
  return nullptr;
}

}  // namespace pointer_detail

json* resolve_pointer(json& document, std::string_view pointer) {
  if (!is_valid_json_pointer(pointer)) return nullptr;
  json* current = &document;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);
    std::size_t end = pointer.find('/');
    pointer_detail::UnescapedToken token(pointer.substr(0, end));
    current = pointer_detail::child(*current, token.view());
    if (current == nullptr) return nullptr;
    // The rest keeps its leading "/" for the next round to strip. "/a/" therefore gives the tokens
    // "a" and "", the second naming a member with an empty key.
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
  }
  return current;
}

const json* resolve_pointer(const json& document, std::string_view pointer) {
  // The cast is sound because the lookup changes nothing, and the result is const again on return.
  return resolve_pointer(const_cast<json&>(document), pointer);
}

}  // namespace tidewharf
