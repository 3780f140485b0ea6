// TLS set-up: certificate and key files with every failure text, the
// self-signed certificate and its names, the chain as the client receives
// it, and the ALPN choice.

#include "app/tls_setup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "app/loopback_tls.hpp"
#include "app/self_signed_certificate.hpp"
#include "support/run_async.hpp"
#include "support/run_program.hpp"

namespace tidewharf::tls_setup_test {
namespace {

using testing_support::loopback_handshake;
using testing_support::run_async;
using testing_support::run_program;
using testing_support::kTestChainCommands;
using testing_support::ScratchDir;
using testing_support::shell_quote;

constexpr const char* kLoadFailed = "Could not load the TLS certificate and private key.";

// Certificates made once with the openssl command: an intermediate CA, a
// server certificate it signed (chain.pem holds both, server first), the
// server key in PKCS#8 and SEC1 form, and an RSA certificate with a PKCS#1
// key.
class TlsFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const std::string d = shell_quote(dir_->path().string());
    const std::string script =
        "set -e; cd " + d + "; " + kTestChainCommands +
        "; openssl pkey -in leaf.key -traditional -out leaf.sec1.key"
        "; openssl genrsa -traditional -out rsa.key 2048"
        "; openssl req -x509 -key rsa.key -out rsa.pem -subj '/CN=rsa.test' -days 2"
        "; cat leaf.key ca.key > two.key"
        "; cat leaf.pem leaf.key > cert-then-key.key";
    auto run = run_program("sh -c " + shell_quote(script) + " 2>&1");
    ASSERT_EQ(run.exit_code, 0) << run.out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return dir_->file(name); }
  static ServerOptions files(const std::string& cert, const std::string& key) {
    ServerOptions options;
    options.tls_cert = file(cert);
    options.tls_key = file(key);
    return options;
  }

  static inline ScratchDir* dir_ = nullptr;
};

Result<TlsContext> prepare(const ServerOptions& options) {
  // Asio hands a coroutine's value over default-constructed first.
  auto prepared = run_async([&]() -> Task<std::optional<Result<TlsContext>>> { co_return co_await prepare_tls(options); });
  return std::move(*prepared);
}

TEST_F(TlsFiles, LoadsTheChainWithEveryKeyForm) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"chain.pem", "leaf.key"},           // PKCS#8
      {"chain.pem", "leaf.sec1.key"},      // SEC1
      {"rsa.pem", "rsa.key"},              // PKCS#1
      {"chain.pem", "cert-then-key.key"},  // other sections are skipped
  };
  // The key files really hold the forms this table claims.
  ASSERT_NE(dir_->read("leaf.key").find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(dir_->read("leaf.sec1.key").find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
  ASSERT_NE(dir_->read("rsa.key").find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  for (const auto& [cert, key] : cases) {
    auto tls = prepare(files(cert, key));
    ASSERT_TRUE(tls) << cert << " " << key << ": " << tls.error().display();
    ASSERT_TRUE(*tls);
    EXPECT_EQ(url_scheme(*tls), "https");
  }
}

TEST_F(TlsFiles, EachFailureIsTheCauseOfTheLoadSentence) {
  dir_->write("bad-base64.key", "-----BEGIN PRIVATE KEY-----\n!!!!\n-----END PRIVATE KEY-----\n");
  dir_->write("unterminated.key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  dir_->write("bad-der.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  dir_->write("bad-base64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  dir_->write("empty.pem", "");
  const std::string missing = file("no such dir/missing.pem");
  struct Case {
    std::string cert, key, cause;
  };
  const std::vector<Case> cases{
      {"chain.pem", "two.key", "The private key file containsed multiple keys (it must only contain one)"},
      {"chain.pem", "leaf.pem", "The private key file contained no keys"},
      {"chain.pem", "bad-base64.key", "failed to parse PEM"},
      {"chain.pem", "unterminated.key", "failed to parse PEM"},
      {"bad-der.pem", "leaf.key", "failed to parse certificate"},
      {"bad-base64.pem", "leaf.key", "failed to parse certificate"},
      // The TLS library's own refusal.
      {"chain.pem", "ca.key", "key values mismatch"},
      {"empty.pem", "leaf.key", "no certificates found in the certificate file"},
      // Both files are read before either is parsed.
      {"bad-der.pem", "no such dir/missing.pem",
       "failed to read from file `" + missing + "`: No such file or directory"},
      {"no such dir/missing.pem", "leaf.key",
       "failed to read from file `" + missing + "`: No such file or directory"},
      {".", "leaf.key", "failed to read from file `" + file(".") + "`: Is a directory"},
  };
  for (const auto& c : cases) {
    auto tls = prepare(files(c.cert, c.key));
    ASSERT_FALSE(tls) << c.cert << " " << c.key;
    EXPECT_EQ(tls.error().display(), std::string(kLoadFailed) + ": " + c.cause) << c.cert << " " << c.key;
  }
  auto absent = prepare(files("no such dir/missing.pem", "leaf.key"));
  EXPECT_TRUE(absent.error().has_kind(ErrorKind::NotFound));
}

TEST_F(TlsFiles, ClientReceivesTheWholeChainInFileOrder) {
  auto tls = prepare(files("chain.pem", "leaf.key"));
  ASSERT_TRUE(tls) << tls.error().display();
  auto outcome = run_async([&] { return loopback_handshake(*tls, {"http/1.1"}); });
  ASSERT_FALSE(outcome.server_error) << outcome.server_error.message();
  ASSERT_FALSE(outcome.client_error) << outcome.client_error.message();
  EXPECT_EQ(outcome.peer_subjects, (std::vector<std::string>{"leaf.test", "Test Intermediate"}));
}

TEST(TlsNone, PlainHttpHasNoContext) {
  auto tls = prepare(ServerOptions{});
  ASSERT_TRUE(tls);
  EXPECT_FALSE(*tls);
  EXPECT_EQ(url_scheme(*tls), "http");
}

// The subject alternative names of the context's certificate, as
// "DNS:<name>" or "IP:<address>".
std::vector<std::string> certificate_names(const TlsContext& tls) {
  X509* certificate = SSL_CTX_get0_certificate(tls->native_handle());
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::vector<std::string> listed;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      listed.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                            static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
      if (ASN1_STRING_length(name->d.iPAddress) == 4) {
        boost::asio::ip::address_v4::bytes_type v4;
        std::copy(bytes, bytes + 4, v4.begin());
        listed.push_back("IP:" + boost::asio::ip::make_address_v4(v4).to_string());
      } else {
        boost::asio::ip::address_v6::bytes_type v6;
        std::copy(bytes, bytes + 16, v6.begin());
        listed.push_back("IP:" + boost::asio::ip::make_address_v6(v6).to_string());
      }
    }
  }
  GENERAL_NAMES_free(names);
  return listed;
}

TEST(TlsSelfSigned, NamesTheLoopbackAndTheHostAsIpOrDns) {
  const std::vector<std::string> base{"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
  auto with = [&](std::string extra) {
    auto names = base;
    names.push_back(std::move(extra));
    return names;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"127.0.0.1", base},
      {"0.0.0.0", base},
      {"::", base},
      {"::1", base},
      {"localhost", base},
      {"myhost.local", with("DNS:myhost.local")},
      {"192.168.1.20", with("IP:192.168.1.20")},
      {"LOCALHOST", with("DNS:LOCALHOST")},  // compared with letter case
      {"::0", with("IP:::")},                // only the exact text "::" is left out
      {"fe80::1%eth0", with("DNS:fe80::1%eth0")},  // a zone makes it a name
  };
  for (const auto& [host, expected] : cases) {
    ServerOptions options;
    options.host = host;
    options.tls_self_signed = true;
    auto tls = prepare(options);
    ASSERT_TRUE(tls) << host << ": " << tls.error().display();
    EXPECT_EQ(certificate_names(*tls), expected) << host;
  }
}

TEST(TlsSelfSigned, IsAP256KeyWithSha256SignatureAndAFreshKeyEachTime) {
  auto generate = [] {
    auto pem = generate_self_signed_certificate(self_signed_names("127.0.0.1"));
    EXPECT_TRUE(pem);
    return std::move(pem).value();
  };
  const auto first = generate();
  const auto second = generate();
  EXPECT_NE(first.private_key_pem, second.private_key_pem);
  EXPECT_EQ(first.private_key_pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  BIO* bio = BIO_new_mem_buf(first.certificate_pem.data(), static_cast<int>(first.certificate_pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  char group[64] = {};
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, nullptr);
  EXPECT_STREQ(group, "prime256v1");
  // Signed by its own key.
  EXPECT_EQ(X509_verify(certificate, key), 1);
  EXPECT_GT(ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate), std::time(nullptr)), 0);
  EXPECT_LT(ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate), std::time(nullptr)), 0);
  X509_free(certificate);
}

TEST(TlsSelfSigned, AHostThatCannotBeADnsNameIsTheGeneratorsError) {
  ServerOptions options;
  options.host = "bücher.local";
  options.tls_self_signed = true;
  auto tls = prepare(options);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().display(), "The certificate cannot name bücher.local because a DNS name must be ASCII.");
}

TEST(TlsAlpn, PrefersHttp2AndFallsBackToHttp1) {
  ServerOptions options;
  options.tls_self_signed = true;
  auto tls = prepare(options);
  ASSERT_TRUE(tls) << tls.error().display();
  struct Case {
    std::vector<std::string> offer;
    std::string selected;
    bool http2;
  };
  const std::vector<Case> cases{
      {{"h2", "http/1.1"}, "h2", true},
      {{"http/1.1", "h2"}, "h2", true},  // the server's preference decides
      {{"http/1.1"}, "http/1.1", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    auto outcome = run_async([&] { return loopback_handshake(*tls, c.offer); });
    ASSERT_FALSE(outcome.server_error) << outcome.server_error.message();
    ASSERT_FALSE(outcome.client_error) << outcome.client_error.message();
    EXPECT_EQ(outcome.client_alpn, c.selected);
    EXPECT_EQ(outcome.server_chose_http2, c.http2);
  }
  // Offering only protocols the server does not speak is refused.
  auto refused = run_async([&] { return loopback_handshake(*tls, {"h3"}); });
  EXPECT_TRUE(refused.server_error);
  EXPECT_TRUE(refused.client_error);
}

TEST(TlsAlpn, GarbageInsteadOfATlsRecordFailsThatHandshakeOnly) {
  ServerOptions options;
  options.tls_self_signed = true;
  auto tls = prepare(options);
  ASSERT_TRUE(tls) << tls.error().display();
  run_async([&]() -> Task<void> {
    using tcp = asio::ip::tcp;
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(executor);
    co_await client.async_connect(acceptor.local_endpoint(), use_awaitable);
    asio::ssl::stream<tcp::socket> server(co_await acceptor.async_accept(use_awaitable), **tls);
    co_await asio::async_write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")),
                               use_awaitable);
    auto [error] = co_await server.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    EXPECT_TRUE(error);
  });
  // The same configuration still serves the next client.
  auto outcome = run_async([&] { return loopback_handshake(*tls, {"h2"}); });
  EXPECT_FALSE(outcome.server_error);
  EXPECT_TRUE(outcome.server_chose_http2);
}

}  // namespace
}  // namespace tidewharf::tls_setup_test
