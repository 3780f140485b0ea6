#include "runtime/bounded_json.hpp"

namespace tidewharf {

bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
  std::size_t depth = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at != end) {
    switch (*at++) {
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case '"':
        // Skip the string; an escape hides the character after it.
        while (at != end && *at != '"') at += (*at == '\\' && at + 1 != end) ? 2 : 1;
        if (at != end) ++at;
        break;
      default:
        break;
    }
  }
  return false;
}

std::optional<nlohmann::json> parse_bounded_json(std::string_view text) {
  if (nests_deeper_than(text, kMaxJsonNesting)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tidewharf
