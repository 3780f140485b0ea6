/*
 * Builds a self-signed certificate and its key entirely in memory and returns both as PEM text.
 * The list from self_signed_names is meant to be passed to generate_self_signed_certificate, which
 * turns it into the alternative-name extension, creates a key, fills in the certificate, signs it
 * with that same key and writes both out. OpenSSL objects sit in owning pointers, so an early
 * return on failure releases what was made so far.
 */
#include "app/self_signed_certificate.hpp"

#include <algorithm>
#include <optional>
#include <boost/asio/ip/address.hpp>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "app/openssl_handles.hpp"

namespace tidewharf {
namespace {

// Counted from the moment of generation, while the start is moved back by a day, so the
// certificate covers 366 days in all: 31,536,000 + 86,400 seconds.
constexpr long kValiditySeconds = 365L * 24 * 60 * 60;
// A day of slack for the clocks of other machines on the network.
constexpr long kBackdateSeconds = 24L * 60 * 60;

// The address bytes of `name` when it is an IP address literal (a zone
// suffix such as "%eth0" makes it a name).
std::optional<std::string> ip_address_bytes(const std::string& name) {
  boost::system::error_code error;
  if (auto v4 = boost::asio::ip::make_address_v4(name, error); !error) {
    const auto bytes = v4.to_bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  // The IPv6 parser would accept a zone suffix, but the 16 address bytes have no room for it and
  // it would be lost silently.
  if (name.find('%') != std::string::npos) return std::nullopt;
  if (auto v6 = boost::asio::ip::make_address_v6(name, error); !error) {
    const auto bytes = v6.to_bytes();
    return std::string(bytes.begin(), bytes.end());
  }
  return std::nullopt;
}

Result<openssl::GeneralNamesPtr> subject_alternative_names(const std::vector<std::string>& names) {
  openssl::GeneralNamesPtr list(sk_GENERAL_NAME_new_null());
  if (!list) return openssl::take_error("out of memory");
  for (const auto& name : names) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    // The entry joins the list before it is filled, so from here on the list owns it and the later
    // error returns need not free it. Only a failed push leaves it to be freed here, and
    // GENERAL_NAME_free accepts null.
    if (entry == nullptr || sk_GENERAL_NAME_push(list.get(), entry) == 0) {
      GENERAL_NAME_free(entry);
      return openssl::take_error("out of memory");
    }
    ASN1_STRING* value = nullptr;
    if (auto ip = ip_address_bytes(name)) {
      value = ASN1_OCTET_STRING_new();
      entry->type = GEN_IPADD;
      entry->d.iPAddress = value;
      if (value != nullptr) ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(ip->data()), static_cast<int>(ip->size()));
    } else {
      // A DNS name is an IA5String: ASCII only.
      if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
        return Error("The certificate cannot name " + name + " because a DNS name must be ASCII.");
      }
      value = ASN1_IA5STRING_new();
      entry->type = GEN_DNS;
      entry->d.dNSName = value;
      if (value != nullptr) ASN1_STRING_set(value, name.data(), static_cast<int>(name.size()));
    }
    if (value == nullptr) return openssl::take_error("out of memory");
  }
  return list;
}

// `write` gets `object` back as a void pointer and must cast it to the type that was passed in; it
// reports success with 1. The text is copied into a string because the buffer belongs to the BIO
// and goes away with it on return.
Result<std::string> to_pem(int (*write)(BIO*, void*), void* object) {
  openssl::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) return openssl::take_error("could not write PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<std::string> self_signed_names(std::string_view host) {
  std::vector<std::string> names{"localhost", "127.0.0.1", "::1"};
  if (host != "::" && host != "0.0.0.0" && std::find(names.begin(), names.end(), host) == names.end()) {
    names.emplace_back(host);
  }
  return names;
}

Result<CertifiedKeyPem> generate_self_signed_certificate(const std::vector<std::string>& names) {
  // OpenSSL keeps errors in a queue per thread; emptying it first keeps a leftover from earlier
  // work out of the failures reported below.
  ERR_clear_error();
  auto alternative_names = subject_alternative_names(names);
  if (!alternative_names) return std::move(alternative_names).error();

  openssl::PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return openssl::take_error("could not generate the key pair");

  openssl::X509Ptr certificate(X509_new());
  if (!certificate) return openssl::take_error("out of memory");
  X509* x = certificate.get();

  // A random positive 128-bit serial number, as certificate readers expect.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return openssl::take_error("no randomness");
  // Clears the sign bit of the big-endian number, so a first byte of 0xff becomes 0x7f. The serial
  // then fits in 16 bytes as a DER integer, without a leading zero byte.
  serial_bytes[0] &= 0x7f;
  std::unique_ptr<BIGNUM, openssl::Deleter<BN_free>> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));

  X509_NAME* subject = X509_get_subject_name(x);
  // The chain stops at the first failure, and its order matters. The subject gets its name before
  // it is copied as the issuer, which is what makes the certificate self-issued. Signing comes
  // last because the signature covers every field set before it; X509_sign returns the signature's
  // length, hence the test for more than zero. The 0 before X509V3_ADD_DEFAULT marks the extension
  // as not critical.
  const bool built =
      X509_set_version(x, X509_VERSION_3) == 1 && serial &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) != nullptr &&
      X509_gmtime_adj(X509_getm_notBefore(x), -kBackdateSeconds) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Tidewharf self-signed certificate"), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(x, subject) == 1 && X509_set_pubkey(x, key.get()) == 1 &&
      X509_add1_ext_i2d(x, NID_subject_alt_name, alternative_names->get(), 0, X509V3_ADD_DEFAULT) == 1 &&
      X509_sign(x, key.get(), EVP_sha256()) > 0;
  if (!built) return openssl::take_error("could not build the certificate");

  auto certificate_pem = to_pem([](BIO* bio, void* c) { return PEM_write_bio_X509(bio, static_cast<X509*>(c)); }, x);
  if (!certificate_pem) return std::move(certificate_pem).error();
  // With no cipher and no passphrase the key is written unencrypted, so whoever loads this text
  // needs no password.
  auto key_pem = to_pem(
      [](BIO* bio, void* k) {
        return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
      },
      key.get());
  if (!key_pem) return std::move(key_pem).error();
  return CertifiedKeyPem{std::move(*certificate_pem), std::move(*key_pem)};
}

}  // namespace tidewharf
