#include "runtime/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>

namespace tidewharf {

std::string encode_base64(std::string_view bytes) {
  std::string text;
  append_base64(text, bytes);
  return text;
}

void append_base64(std::string& text, std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; a chunk that is a multiple of three
  // bytes encodes without padding, so chunks join into one text.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  const std::size_t start = text.size();
  // One more byte for the terminating zero that EVP_EncodeBlock writes.
  text.resize(start + (bytes.size() + 2) / 3 * 4 + 1);
  std::size_t written = start;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    std::size_t length = std::min(kChunk, bytes.size() - offset);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(length)));
  }
  text.resize(written);
}

namespace {

// -1 for a byte outside the alphabet.
int symbol_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> refuse(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, std::string* why) {
  if (text.size() % 4 != 0) return refuse(why, "Invalid padding");
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t offset = 0; offset < text.size(); offset += 4) {
    const bool last = offset + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[offset + i];
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two symbols.
        if (!last || i < 2) return refuse(why, "Invalid padding");
        ++padding;
        values[i] = 0;
        continue;
      }
      if (padding > 0) return refuse(why, "Invalid padding");
      values[i] = symbol_value(c);
      if (values[i] < 0) return refuse(why, "Invalid symbol");
    }
    unsigned group = (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) |
                     unsigned(values[3]);
    // A shorter last group must leave the bits below its last byte clear.
    if (padding == 2 && (group & 0xFFFFu) != 0) return refuse(why, "Invalid last symbol");
    if (padding == 1 && (group & 0xFFu) != 0) return refuse(why, "Invalid last symbol");
    bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) bytes.push_back(static_cast<char>(group & 0xFF));
  }
  return bytes;
}

}  // namespace tidewharf
