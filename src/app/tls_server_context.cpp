/*
 * Turns PEM texts into a ready TLS server context and tells afterwards which HTTP version a
 * handshake settled on. Both parsers split their text with read_pem_sections and keep DER bytes;
 * build_tls_server_context decodes those, loads the certificates, then the key, and installs the
 * ALPN callback that runs during handshakes. OpenSSL reports failures through an error queue kept
 * per thread, so it is cleared wherever a stale entry could be mistaken for a new one.
 */
#include "app/tls_server_context.hpp"

#include <cstring>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "app/openssl_handles.hpp"

namespace tidewharf {
namespace {

// The label is the text after BEGIN, such as "CERTIFICATE"; der holds the section's bytes after
// base64 decoding.
struct PemSection {
  std::string label;
  std::string der;
};

// Every PEM section of `text` in order; text between sections is ignored.
// Fails (with no text of its own) when a section is malformed.
Result<std::vector<PemSection>> read_pem_sections(std::string_view text) {
  openssl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return openssl::take_error("out of memory");
  std::vector<PemSection> sections;
  // The loop tells the normal end from a failure by the last queued error, so nothing older may be
  // left there.
  ERR_clear_error();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) == 0) {
      const unsigned long code = ERR_peek_last_error();
      // Running out of sections is how every well-formed text ends.
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
        // A text without a single section also ends here, as a success with an empty list; the
        // callers decide what that means.
        return sections;
      }
      return openssl::take_error("malformed PEM section");
    }
    // The bytes are copied out because OpenSSL allocated all three buffers and leaves freeing them
    // to the caller.
    sections.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))});
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
}

// Returns null when the bytes are not exactly one certificate. d2i_X509 moves p past what it
// parsed: if a 900-byte section holds an 896-byte certificate, p stops 4 bytes short of the end
// and the result is dropped.
openssl::X509Ptr decode_certificate(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  openssl::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (certificate && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) certificate.reset();
  return certificate;
}

// The PKCS#1 and SEC1 forms do not go through a wrapper naming the algorithm, so the key type is
// passed in; PKCS#8 names its own, so it is unwrapped first and converted second. A failure in
// either step leaves decoded null.
Result<openssl::PkeyPtr> decode_private_key(const PrivateKeyDer& key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.der.data());
  const auto length = static_cast<long>(key.der.size());
  EVP_PKEY* decoded = nullptr;
  switch (key.form) {
    case PrivateKeyForm::Pkcs1:
      decoded = d2i_PrivateKey_ex(EVP_PKEY_RSA, nullptr, &p, length, nullptr, nullptr);
      break;
    case PrivateKeyForm::Sec1:
      decoded = d2i_PrivateKey_ex(EVP_PKEY_EC, nullptr, &p, length, nullptr, nullptr);
      break;
    case PrivateKeyForm::Pkcs8: {
      PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, length);
      if (info != nullptr) {
        decoded = EVP_PKCS82PKEY_ex(info, nullptr, nullptr);
        PKCS8_PRIV_KEY_INFO_free(info);
      }
      break;
    }
  }
  if (decoded == nullptr) return openssl::take_error("failed to parse private key");
  return openssl::PkeyPtr(decoded);
}

// ALPN in the server's order of preference, in the wire format.
constexpr unsigned char kServerProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// Runs only for a client that sends ALPN. The server's list is passed first, so its order wins: a
// client offering "http/1.1" before "h2" still gets "h2".
int select_application_protocol(SSL*, const unsigned char** out, unsigned char* out_length,
                                const unsigned char* offered, unsigned int offered_length, void*) {
  unsigned char* selected = nullptr;
  unsigned char selected_length = 0;
  if (SSL_select_next_proto(&selected, &selected_length, kServerProtocols, sizeof kServerProtocols, offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    // A client that offers protocols, none of them ours, is refused with
    // no_application_protocol.
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = selected;
  *out_length = selected_length;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Decoding serves only as a check here; the DER bytes are what is kept. A text with no certificate
// gives an empty chain, not a failure, and build_tls_server_context refuses it.
Result<std::vector<std::string>> parse_certificate_chain(std::string_view pem) {
  auto sections = read_pem_sections(pem);
  if (!sections) return Error("failed to parse certificate");
  std::vector<std::string> chain;
  for (auto& section : *sections) {
    if (section.label != "CERTIFICATE") continue;
    if (!decode_certificate(section.der)) {
      // The returned error has its own text, so what the failed decode queued is dropped here and
      // cannot surface in a later call.
      ERR_clear_error();
      return Error("failed to parse certificate");
    }
    chain.push_back(std::move(section.der));
  }
  return chain;
}

// Keys are collected before they are counted, so sections of other kinds do no harm: "EC
// PARAMETERS" followed by "EC PRIVATE KEY" counts as one key. An "ENCRYPTED PRIVATE KEY" section
// matches no label, and alone gives the "no keys" error.
Result<PrivateKeyDer> parse_private_key(std::string_view pem) {
  auto sections = read_pem_sections(pem);
  if (!sections) return Error("failed to parse PEM");
  std::vector<PrivateKeyDer> keys;
  for (auto& section : *sections) {
    if (section.label == "RSA PRIVATE KEY") {
      keys.push_back({PrivateKeyForm::Pkcs1, std::move(section.der)});
    } else if (section.label == "EC PRIVATE KEY") {
      keys.push_back({PrivateKeyForm::Sec1, std::move(section.der)});
    } else if (section.label == "PRIVATE KEY") {
      keys.push_back({PrivateKeyForm::Pkcs8, std::move(section.der)});
    }
  }
  if (keys.empty()) return Error("The private key file contained no keys");
  if (keys.size() > 1) return Error("The private key file containsed multiple keys (it must only contain one)");
  return std::move(keys.front());
}

Result<TlsContext> build_tls_server_context(std::string_view chain_pem, std::string_view key_pem) {
  auto chain = parse_certificate_chain(chain_pem);
  if (!chain) return std::move(chain).error();
  auto key_der = parse_private_key(key_pem);
  if (!key_der) return std::move(key_der).error();
  // Checked after the key has been parsed, so an empty certificate file beside a malformed key
  // file reports the key.
  if (chain->empty()) return Error("no certificates found in the certificate file");
  auto key = decode_private_key(*key_der);
  if (!key) return std::move(key).error();

  ERR_clear_error();
  // Created directly so that protocol versions and ciphers stay the
  // library's (and the system configuration's) defaults.
  SSL_CTX* handle = SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method());
  if (handle == nullptr) return openssl::take_error("could not create the TLS context");
  // The asio context takes ownership of the handle, so the early returns below free it; handle
  // stays usable while context lives.
  auto context = std::make_shared<boost::asio::ssl::context>(handle);

  bool first = true;
  for (const auto& der : *chain) {
    auto certificate = decode_certificate(der);
    // The first certificate is the server's own and the rest are sent as its chain. The add1 call
    // takes its own reference, which lets the local pointer release its one at the end of each
    // round.
    const int ok = first ? SSL_CTX_use_certificate(handle, certificate.get())
                         : SSL_CTX_add1_chain_cert(handle, certificate.get());
    if (ok != 1) return openssl::take_error("the certificate was refused");
    first = false;
  }
  // The key is compared with the server certificate, so that one must be loaded already.
  if (SSL_CTX_use_PrivateKey(handle, key->get()) != 1 || SSL_CTX_check_private_key(handle) != 1) {
    return openssl::take_error("the private key does not match the certificate");
  }
  SSL_CTX_set_alpn_select_cb(handle, select_application_protocol, nullptr);
  return context;
}

bool negotiated_http2(const SSL* ssl) noexcept {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &length);
  // Without ALPN the length is 0 and protocol stays null; testing the length first keeps memcmp
  // away from it. The name has no terminating zero, hence the comparison by length.
  return length == 2 && std::memcmp(protocol, "h2", 2) == 0;
}

}  // namespace tidewharf
