#include "runtime/bounded_json.hpp"

#include <algorithm>

#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

// Walks the structure of `text` and stops, answering true, at the first
// point where it nests more than `depth_limit` levels or holds more than
// `value_limit` values. Brackets, commas and colons inside strings do not
// count.
bool exceeds(std::string_view text, std::size_t depth_limit, std::size_t value_limit) noexcept {
  std::size_t depth = 0;
  // Every opening bracket, comma and colon starts one more value (or member
  // name): together at least as many as the values the parse would make.
  std::size_t values = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at != end) {
    switch (*at++) {
      case '[':
      case '{':
        if (++depth > depth_limit || ++values > value_limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
      case ':':
        if (++values > value_limit) return true;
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

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// `at` is on the opening quote; returns the position after the closing one.
std::size_t skip_string(std::string_view text, std::size_t at) noexcept {
  ++at;
  while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return std::min(at + 1, text.size());
}

// `at` is on the first character of a value; returns the position after it.
std::size_t skip_value(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return at;
  if (text[at] == '"') return skip_string(text, at);
  if (text[at] == '[' || text[at] == '{') {
    std::size_t depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = skip_string(text, at);
        continue;
      }
      ++at;
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && --depth == 0) break;
    }
    return at;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !is_blank(text[at])) ++at;
  return at;
}

}  // namespace

bool nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
  return exceeds(text, limit, static_cast<std::size_t>(-1));
}

std::optional<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t value_limit) {
  if (exceeds(text, limit_items("json_nesting"), value_limit)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<std::string_view> top_level_member_text(std::string_view text, std::string_view name) {
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  at = skip_blanks(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_start = at;
    at = skip_string(text, at);
    const std::string_view key = text.substr(key_start, at - key_start);
    // A name written with escapes is compared by its meaning.
    const bool matches = key.find('\\') == std::string_view::npos
                             ? key.substr(1, key.size() - 2) == name
                             : nlohmann::json::parse(key, nullptr, false) == name;
    at = skip_blanks(text, at);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_blanks(text, at + 1);
    const std::size_t value_start = at;
    at = skip_value(text, at);
    // Like the parser, the last of repeated names wins.
    if (matches) found = text.substr(value_start, at - value_start);
    at = skip_blanks(text, at);
    if (at >= text.size() || text[at] != ',') break;
    at = skip_blanks(text, at + 1);
  }
  return found;
}

}  // namespace tidewharf
