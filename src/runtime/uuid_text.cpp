/*
 * Turns any of four spellings of a UUID into the lower-case hyphenated one. The length alone picks
 * the form, and braces or a URN prefix are cut off, so a single loop handles what is left, either
 * 32 or 36 characters. That loop checks and rewrites one character at a time and returns an error
 * at the first one that does not fit.
 */
#include "runtime/uuid_text.hpp"

#include <array>

namespace tidewharf {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `text` is folded to lower case, so `prefix` must already be lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  bool hyphenated = true;
  if (body.size() == 32) {
    hyphenated = false;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
  } else if (body.size() == 45 && starts_with_ignoring_case(body, "urn:uuid:")) {
    body = body.substr(9);
  } else if (body.size() != 36) {
    return Error("The UUID has " + std::to_string(text.size()) +
                     " characters; it needs 32, or 36 with hyphens, 38 in braces or 45 as a URN.",
                 ErrorKind::InvalidInput);
  }

  static constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};
  static const char kDigits[] = "0123456789abcdef";
  std::string canonical;
  canonical.reserve(36);
  std::size_t group_end = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // `group_end` is the index of the next expected hyphen; its bound check keeps the last group
    // from reading past `kHyphens`.
    const bool hyphen_here = hyphenated && group_end < kHyphens.size() && i == kHyphens[group_end];
    if (hyphen_here) {
      if (c != '-') {
        return Error("The UUID has '" + std::string(1, c) + "' where a hyphen belongs, at character " +
                         std::to_string(i + 1) + ".",
                     ErrorKind::InvalidInput);
      }
      ++group_end;
      canonical.push_back('-');
      continue;
    }
    const int value = hex_value(c);
    if (value < 0) {
      return Error("The UUID has a character that is not a hexadecimal digit at character " +
                       std::to_string(i + 1) + ".",
                   ErrorKind::InvalidInput);
    }
    // Plain digits get their hyphens before digits 8, 12, 16 and 20, which puts them at 8, 13, 18
    // and 23 of the result.
    if (!hyphenated && (i == 8 || i == 12 || i == 16 || i == 20)) canonical.push_back('-');
    canonical.push_back(kDigits[value]);
  }
  return canonical;
}

}  // namespace tidewharf
