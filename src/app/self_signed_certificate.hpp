#pragma once
// The certificate generated in memory for --tls-self-signed: a new P-256
// ECDSA key and a certificate signed by it with SHA-256, naming the server's
// addresses as subject alternative names.

#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace tidewharf {

// "localhost", "127.0.0.1", "::1", then `host` unless it is "::" or
// "0.0.0.0" or already listed (compared exactly, letter case included).
std::vector<std::string> self_signed_names(std::string_view host);

struct CertifiedKeyPem {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8
};

// Each name that parses as an IP address becomes an IP-address entry, any
// other a DNS-name entry. Blocking (key generation): run it on the blocking
// pool. Fails when a name cannot be written as a DNS name.
Result<CertifiedKeyPem> generate_self_signed_certificate(const std::vector<std::string>& names);

}  // namespace tidewharf
