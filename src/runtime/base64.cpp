#include "runtime/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>

namespace tidewharf {

std::string encode_base64(std::string_view bytes) {
  // EVP_EncodeBlock takes an int length; a chunk that is a multiple of three
  // bytes encodes without padding, so chunks join into one text.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  // One more byte for the terminating zero that EVP_EncodeBlock writes.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kChunk) {
    std::size_t length = std::min(kChunk, bytes.size() - offset);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + offset), static_cast<int>(length)));
  }
  text.resize(written);
  return text;
}

}  // namespace tidewharf
