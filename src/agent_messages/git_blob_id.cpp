#include "agent_messages/git_blob_id.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace tidewharf {

std::string git_blob_id(std::string_view content) {
  const std::string header = "blob " + std::to_string(content.size()) + '\0';
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-1 is always in OpenSSL's default provider; a failure here means the
  // library itself is broken, which no caller could answer sensibly.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), header.data(), header.size()) != 1 ||
      EVP_DigestUpdate(context.get(), content.data(), content.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 20) {
    throw std::runtime_error("SHA-1 is not available.");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(40);
  for (unsigned int i = 0; i < length; ++i) {
    id.push_back(kDigits[digest[i] >> 4]);
    id.push_back(kDigits[digest[i] & 0x0f]);
  }
  return id;
}

}  // namespace tidewharf
