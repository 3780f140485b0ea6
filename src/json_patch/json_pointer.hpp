#pragma once
// JSON Pointers (RFC 6901) into the server's own documents: checking a
// pointer, escaping one token, and resolving a pointer in place without
// copying anything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

using json = nlohmann::json;

// Empty, or "/" followed by tokens in which every "~" is followed by "0" or "1".
bool is_valid_json_pointer(std::string_view pointer) noexcept;

// One token as it stands in a pointer: "~" becomes "~0", then "/" becomes "~1".
std::string escape_pointer_token(std::string_view token);

// `pointer` extended by one escaped token.
std::string append_pointer_token(std::string_view pointer, std::string_view token);

// An array index token: "0", or a decimal number without a leading zero.
std::optional<std::size_t> parse_array_index(std::string_view token) noexcept;

// The value that `pointer` names, or nullptr when it names nothing (an invalid
// pointer, a missing member, an index past the end or "-", a scalar on the way).
json* resolve_pointer(json& document, std::string_view pointer);
const json* resolve_pointer(const json& document, std::string_view pointer);

namespace pointer_detail {

// A pointer token with its escapes undone. Tokens without "~" (nearly all of
// them) are viewed in place; only escaped ones are copied.
class UnescapedToken {
 public:
  explicit UnescapedToken(std::string_view raw);
  std::string_view view() const noexcept { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

// One step down from `parent` by an unescaped token; nullptr when there is no
// such child.
json* child(json& parent, std::string_view token);

}  // namespace pointer_detail
}  // namespace tidewharf
