/*
 * Finds Unicode white space in UTF-8 text by decoding one character at a time. Trimming and
 * splitting both rest on the same test, which answers with a byte length, so a caller can step
 * over a space without decoding it again. The views handed back point into the caller's text and
 * are valid only as long as it is.
 */
#include "json_process/unicode_space.hpp"

#include <cstdint>

namespace tidewharf {
namespace {

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// The caller must have checked that `length` bytes remain. The bytes E3 80 80 give 3 << 12, which
// is 0x3000.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1: return byte(0);
    case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default:
      return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) |
             (char32_t(byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

}  // namespace

std::size_t unicode_space_at(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  // A continuation byte starts no character: decoding from it would read
  // the tail of, say, U+200B as a vertical tab.
  if ((lead & 0xC0) == 0x80) return 0;
  const std::size_t length = sequence_length(lead);
  // The length test comes first, so a sequence cut off by the end of the text is never decoded.
  if (length > text.size() - at || !is_unicode_space(decode(text, at, length))) return 0;
  return length;
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (const std::size_t length = unicode_space_at(text, begin)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The space must reach exactly to `end`; a result of 0 never matches, since `start` is below
    // `end`.
    if (unicode_space_at(text, start) != end - start) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::pair<std::string_view, std::string_view>> split_at_first_space(std::string_view text) noexcept {
  // After this trim the text cannot begin with a space, so the word before the split is never
  // empty.
  text = trim_unicode_space(text);
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t space = unicode_space_at(text, at)) {
      return std::pair{text.substr(0, at), trim_unicode_space(text.substr(at + space))};
    }
    at += sequence_length(static_cast<unsigned char>(text[at]));
  }
  return std::nullopt;
}

}  // namespace tidewharf
