#pragma once
// The TLS server configuration: a certificate chain and its private key read
// from PEM texts, no client certificates, ALPN offering "h2" then
// "http/1.1", and otherwise the TLS library's defaults.

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.hpp"

namespace tidewharf {

// Shared read-only by every connection; null means plain HTTP.
using TlsContext = std::shared_ptr<boost::asio::ssl::context>;

// The DER bytes of every certificate section of `pem`, in file order. A
// malformed section fails with "failed to parse certificate".
Result<std::vector<std::string>> parse_certificate_chain(std::string_view pem);

enum class PrivateKeyForm { Pkcs1, Sec1, Pkcs8 };
struct PrivateKeyDer {
  PrivateKeyForm form;
  std::string der;
};

// The one private key (PKCS#1, SEC1 or PKCS#8 section) of `pem`; other
// sections are skipped. Fails on a malformed PEM text, on no key and on more
// than one key.
Result<PrivateKeyDer> parse_private_key(std::string_view pem);

// The server configuration from a PEM certificate chain (server certificate
// first) and a PEM key. The failure is the parser's text or the TLS
// library's refusal, without a sentence of its own.
Result<TlsContext> build_tls_server_context(std::string_view chain_pem, std::string_view key_pem);

// After the handshake: true when ALPN chose "h2". No ALPN, or "http/1.1",
// means HTTP/1.1.
bool negotiated_http2(const SSL* ssl) noexcept;

}  // namespace tidewharf
