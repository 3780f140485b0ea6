#pragma once
// Test helpers for TLS over loopback: a scratch directory, and one real
// handshake between a server stream with the context under test and an
// OpenSSL client that offers chosen ALPN protocols.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tls_server_context.hpp"
#include "runtime/asio.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::testing_support {

class ScratchDir {
 public:
  const std::filesystem::path& path() const { return scratch_.path; }
  std::string file(const std::string& name) const { return (path() / name).string(); }
  void write(const std::string& name, const std::string& contents) const;
  std::string read(const std::string& name) const;

 private:
  TemporaryDirectory scratch_{"tidewharf-tls"};
};

// Shell commands that make, in the current directory, an intermediate CA
// "Test Intermediate" (ca.key, ca.pem), a certificate for "leaf.test" that
// it signed (leaf.key, leaf.pem) and chain.pem (leaf.pem, then ca.pem).
inline constexpr const char* kTestChainCommands =
    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
    " -subj '/CN=Test Intermediate' -days 2"
    "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr"
    " -subj '/CN=leaf.test'"
    "; openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 -out leaf.pem"
    "; cat leaf.pem ca.pem > chain.pem";

struct HandshakeOutcome {
  boost::system::error_code server_error;
  boost::system::error_code client_error;
  bool server_chose_http2 = false;
  std::string client_alpn;                  // what the client saw selected
  std::vector<std::string> peer_subjects;   // common names of the chain the client received, in order
};

// Connects a client to a server stream over 127.0.0.1 and runs both
// handshakes. `alpn` is the client's offer, in its order.
Task<HandshakeOutcome> loopback_handshake(TlsContext server_context, std::vector<std::string> alpn);

// The client's ALPN offer in the wire format.
std::string alpn_wire(const std::vector<std::string>& protocols);

}  // namespace tidewharf::testing_support
