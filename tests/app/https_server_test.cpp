// HTTPS and HTTP/2 through the real program: the self-signed certificate as
// openssl sees it, curl over HTTP/2 and HTTP/1.1 (over TLS, and with prior
// knowledge over plain TCP), a wss:// WebSocket with the origin test, the
// certificate chain of files mode, clients that never finish their TLS
// handshake, and a TLS start that fails.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "app/embedded_files.hpp"
#include "app/http2_preface.hpp"
#include "app/loopback_tls.hpp"
#include "app/self_signed_certificate.hpp"
#include "support/server_process.hpp"
#include "support/run_program.hpp"
#include "support/scoped_limits.hpp"
#include "test_server.hpp"

namespace tidewharf::https_server_test {
namespace {

using namespace std::chrono_literals;
using testing_support::run_program;
using testing_support::kTestChainCommands;
using testing_support::ScratchDir;
using testing_support::ServerProcess;
using testing_support::shell_quote;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Gives an empty string when no index.html is embedded. expect_the_routes checks for that first;
// the tests that compare a body with this directly do not.
std::string index_html() {
  auto index = get_embedded_file("index.html");
  return index ? std::string(index->bytes) : std::string();
}

// One curl run: what it negotiated and received.
struct CurlAnswer {
  int exit_code = -1;
  std::string http_version;  // "2" or "1.1"
  // Stays 0 when curl printed no status line, so a comparison with a real status fails instead of
  // passing by chance.
  unsigned status = 0;
  std::string content_type;
  std::string etag;
  std::string body;  // with -I, the header block
  std::string errors;
};

// The body goes to a file of its own, so stdout carries nothing but the four -w fields. `options`
// is put into the command unquoted, so one string can hold several flags; a value with spaces or
// quotes in it must come already quoted by shell_quote.
CurlAnswer curl(const std::string& options, const std::string& url) {
  ScratchDir dir;
  const std::string body_file = dir.file("body");
  // The doubled backslashes leave a literal \n inside the shell's single quotes, and curl itself
  // turns it into a line break.
  auto run = run_program("curl -sS --max-time 20 " + options + " -o " + shell_quote(body_file) +
                         " -w '%{http_version}\\n%{response_code}\\n%{content_type}\\n%header{etag}' " +
                         shell_quote(url));
  CurlAnswer answer;
  answer.exit_code = run.exit_code;
  answer.errors = run.err;
  // The lines are read in the order of the -w format. A missing content type still leaves its
  // empty line, so the etag does not move up into its place; the etag is last and may be empty.
  std::istringstream lines(run.out);
  std::string status;
  std::getline(lines, answer.http_version);
  std::getline(lines, status);
  std::getline(lines, answer.content_type);
  std::getline(lines, answer.etag);
  // std::stoul throws on an empty string, hence the test. When no response arrived curl prints
  // 000, which also becomes 0.
  answer.status = status.empty() ? 0 : static_cast<unsigned>(std::stoul(status));
  answer.body = dir.read("body");
  return answer;
}

// The routes are the same whatever the protocol; `options` picks it.
void expect_the_routes(const std::string& options, const std::string& base, const std::string& version) {
  const std::string index = index_html();
  // An empty body in the table below means "not compared", so an empty index page would silently
  // switch off the body checks of the first three rows. A failed ASSERT leaves only this function;
  // the calling test goes on.
  ASSERT_FALSE(index.empty());
  struct Case {
    std::string extra;
    std::string path;
    unsigned status;
    std::string body;  // empty: not compared
  };
  const std::vector<Case> cases{
      {"", "/", 200, index},
      {"", "/index.html", 200, index},
      {"", "/some/client/route?tab=2", 200, index},  // the client reads any path itself
      {"-X POST", "/index.html", 405, "Method not allowed"},
      {"-X POST", "/ws", 405, ""},
  };
  for (const auto& c : cases) {
    auto answer = curl(options + " " + c.extra, base + c.path);
    ASSERT_EQ(answer.exit_code, 0) << options << " " << c.path << ": " << answer.errors;
    EXPECT_EQ(answer.http_version, version) << options << " " << c.path;
    EXPECT_EQ(answer.status, c.status) << options << " " << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << options << " " << c.path;
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.content_type, "text/html; charset=utf-8") << options << " " << c.path;
    }
  }
  // One embedded file of each content type, and its tag revalidates.
  std::set<std::string_view> content_types;
  for (const auto& file : embedded_files()) {
    // insert() returns false in `second` for a type already in the set, so just the first file of
    // each type is fetched.
    if (!content_types.insert(file.content_type).second) continue;
    auto answer = curl(options, base + "/" + std::string(file.path));
    ASSERT_EQ(answer.exit_code, 0) << answer.errors;
    EXPECT_EQ(answer.status, 200u) << file.path;
    EXPECT_EQ(answer.content_type, file.content_type) << file.path;
    EXPECT_EQ(answer.body, file.bytes) << file.path;
    ASSERT_FALSE(answer.etag.empty()) << file.path;
    // An entity tag contains its own double quotes, and shell_quote carries them unharmed into the
    // header. Sending back the tag just received must give 304 in place of the file.
    auto again = curl(options + " -H " + shell_quote("If-None-Match: " + answer.etag), base + "/" +
                                                                                         std::string(file.path));
    EXPECT_EQ(again.status, 304u) << file.path;
  }
  // HEAD announces the length of the page it leaves out.
  auto head = curl(options + " -I", base + "/");
  EXPECT_EQ(head.status, 200u);
  std::string fields = head.body;
  // HTTP/2 sends field names in lower case while HTTP/1.1 may write Content-Length, so one
  // lower-cased search serves both. The lambda takes unsigned char because std::tolower is
  // undefined for negative values.
  std::transform(fields.begin(), fields.end(), fields.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The closing \r\n makes the number match whole: a length of 12 is not found in "content-length:
  // 123".
  EXPECT_NE(fields.find("content-length: " + std::to_string(index.size()) + "\r\n"), std::string::npos)
      << head.body;
}

// A browser-style WebSocket client over TLS: ALPN http/1.1, as browsers use
// for a WebSocket of its own.
struct WssClient {
  // The order of these members matters: the socket is built from the context and the TLS settings,
  // so both must be constructed before it and destroyed after it.
  asio::io_context context;
  ssl::context tls{ssl::context::tls_client};
  websocket::stream<ssl::stream<beast::tcp_stream>> socket{context, tls};

  // Connects and completes the TLS handshake, leaving the WebSocket handshake to upgrade(). These
  // calls take no error_code, so a failure throws out of the constructor.
  explicit WssClient(std::uint16_t port) {
    // A self-signed certificate leads to no trusted root, so verification would end the handshake.
    tls.set_verify_mode(ssl::verify_none);
    // OpenSSL wants each protocol name behind a length byte: http/1.1 becomes the byte 8 and eight
    // characters, nine bytes in all. The list travels in the ClientHello, so it must be set before
    // the handshake.
    const std::string alpn = testing_support::alpn_wire({"http/1.1"});
    SSL_set_alpn_protos(socket.next_layer().native_handle(), reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned>(alpn.size()));
    beast::get_lowest_layer(socket).expires_after(testing_support::kPatience);
    beast::get_lowest_layer(socket).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket.next_layer().handshake(ssl::stream_base::client);
  }

  // The WebSocket handshake with this Origin; the server's answer.
  websocket::response_type upgrade(std::uint16_t port, const std::string& origin, boost::system::error_code& error) {
    // The decorator edits the upgrade request while handshake() builds it, so it has to be
    // installed first. It holds its own copy of the origin.
    socket.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    // Filled in even when the server declines the upgrade, which is how callers can check the
    // status and body of a 403 although `error` is set.
    websocket::response_type response;
    socket.handshake(response, "127.0.0.1:" + std::to_string(port), "/ws", error);
    return response;
  }
};

// Takes the port of any running HTTPS server on loopback. The page's own origin must get a working
// JSON-RPC connection, and foreign ones a 403 with its explanation.
void expect_wss_with_the_origin_test(std::uint16_t port) {
  const std::string own = "https://127.0.0.1:" + std::to_string(port);
  {
    WssClient client(port);
    boost::system::error_code error;
    auto response = client.upgrade(port, own, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(response.result(), http::status::switching_protocols);
    client.socket.text(true);
    // An unknown method needs no agent or session, yet its answer shows that a message went
    // through the JSON-RPC layer and back: the same id, with -32601, the code for a method not
    // found.
    client.socket.write(asio::buffer(std::string(R"({"jsonrpc":"2.0","id":41,"method":"no_such_method"})")));
    beast::flat_buffer buffer;
    client.socket.read(buffer);
    auto reply = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    EXPECT_EQ(reply["id"], 41);
    EXPECT_EQ(reply["error"]["code"], -32601);
  }
  // The first origin differs from the server's in host alone, the second in port alone, so a test
  // that compared just one of the two would let one through.
  const std::vector<std::string> foreign_origins{"https://evil.example:" + std::to_string(port),
                                                 "https://127.0.0.1:1"};
  for (const auto& foreign : foreign_origins) {
    WssClient client(port);
    boost::system::error_code error;
    auto response = client.upgrade(port, foreign, error);
    EXPECT_TRUE(error) << foreign;
    EXPECT_EQ(response.result(), http::status::forbidden) << foreign;
    EXPECT_EQ(response.body(), "The page origin does not match this server.") << foreign;
  }
}

// One server process serves all tests of this suite, so a test must leave it able to serve the
// next. Port 0 lets the system choose a free port; each test first checks that port_ is not 0 and
// otherwise shows the server's log.
class SelfSignedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess({"--tls-self-signed", "--port", "0"});
    port_ = server_->port("https");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string base() { return "https://127.0.0.1:" + std::to_string(port_); }
  // Begins with a space so that it can be appended straight to a command.
  static std::string connect_option() { return " -connect 127.0.0.1:" + std::to_string(port_); }

  static inline ServerProcess* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(SelfSignedServer, OpensslNegotiatesH2AndSeesTheThreeNames) {
  ASSERT_NE(port_, 0) << server_->log();
  struct Case {
    std::string alpn_option;
    std::string shown;
  };
  const std::vector<Case> cases{
      {"-alpn h2", "ALPN protocol: h2\n"},
      {"-alpn http/1.1,h2", "ALPN protocol: h2\n"},  // the server's order decides
      {"-alpn http/1.1", "ALPN protocol: http/1.1\n"},
      {"", "No ALPN negotiated\n"},
  };
  for (const auto& c : cases) {
    auto run = run_program("openssl s_client " + c.alpn_option + connect_option() + " 2>&1");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.alpn_option << "\n" << run.out;
  }
  // The first openssl prints the server's certificate as PEM and the second reads it from the
  // pipe. The exit code checked below is that of the second.
  auto names = run_program("openssl s_client -alpn h2" + connect_option() +
                           " 2>/dev/null | openssl x509 -noout -ext subjectAltName");
  ASSERT_EQ(names.exit_code, 0) << names.err;
  // The text runs from line break to line break, so an additional, missing or reordered name fails
  // the test. OpenSSL writes ::1 out in full.
  EXPECT_NE(names.out.find("\n    DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1\n"),
            std::string::npos)
      << names.out;
}

TEST_F(SelfSignedServer, CurlGetsTheSameRoutesOverHttp2AndHttp1) {
  ASSERT_NE(port_, 0) << server_->log();
  // -k accepts the self-signed certificate, which curl would otherwise refuse.
  expect_the_routes("-k --http2", base(), "2");
  expect_the_routes("-k --http1.1", base(), "1.1");
  // Over HTTP/2, /ws cannot be upgraded: browsers use HTTP/1.1 for it.
  auto ws = curl("-k --http2", base() + "/ws");
  EXPECT_EQ(ws.http_version, "2");
  EXPECT_EQ(ws.status, 400u);
  EXPECT_EQ(ws.body, "WebSocket needs HTTP/1.1.");
}

TEST_F(SelfSignedServer, WssWebSocketPassesTheOriginTest) {
  ASSERT_NE(port_, 0) << server_->log();
  expect_wss_with_the_origin_test(port_);
}

TEST_F(SelfSignedServer, StalledOrNonTlsClientsCostOnlyTheirOwnConnection) {
  ASSERT_NE(port_, 0) << server_->log();
  // Declared before the streams that use it, so that it is destroyed after them.
  asio::io_context context;
  // The first bytes of a TLS record, then silence, for as long as the test.
  std::vector<beast::tcp_stream> stalled;
  for (int i = 0; i < 50; ++i) {
    stalled.push_back(testing_support::connect_to(context, port_));
    // A TLS record header has five bytes, so after these three the server does not yet know the
    // record's length and has to wait for more.
    asio::write(stalled.back(), asio::buffer(std::string("\x16\x03\x01", 3)));
  }
  // Sends not even a first byte. Like the fifty above it stays open until the test ends, so the
  // checks at the bottom run beside 51 idle connections.
  auto silent = testing_support::connect_to(context, port_);

  // Plain HTTP where a TLS record belongs ends that connection only.
  auto plain = testing_support::connect_to(context, port_);
  plain.expires_after(testing_support::kPatience);
  asio::write(plain, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  boost::system::error_code error;
  char sink[4096];
  while (!error) plain.read_some(asio::buffer(sink), error);
  EXPECT_NE(error, beast::error::timeout);

  auto page = curl("-k --http2", base() + "/");
  EXPECT_EQ(page.status, 200u) << page.errors;
  EXPECT_EQ(page.body, index_html());
  expect_wss_with_the_origin_test(port_);
}

TEST(PlainHttp2, PriorKnowledgeGetsTheSameRoutes) {
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  expect_the_routes("--http2-prior-knowledge", base, "2");

  // An invalid frame (DATA on stream 0) ends that connection, with GOAWAY.
  asio::io_context context;
  auto rude = testing_support::connect_to(context, port);
  rude.expires_after(testing_support::kPatience);
  // Nine header bytes and one of payload: length 1, type 0 (DATA), no flags, stream 0, then the
  // letter x. The explicit size of 10 is needed because the text starts with a NUL, where a C
  // string would end.
  const std::string bogus_frame("\x00\x00\x01\x00\x00\x00\x00\x00\x00x", 10);
  asio::write(rude, asio::buffer(std::string(kHttp2Preface) + bogus_frame));
  std::string received;
  boost::system::error_code error;
  char chunk[4096];
  while (!error) {
    // A failing read returns 0 bytes, so the append is harmless on the last round and everything
    // received before the close is kept.
    const std::size_t got = rude.read_some(asio::buffer(chunk), error);
    received.append(chunk, got);
  }
  EXPECT_NE(error, beast::error::timeout);
  // Among the server's frames is a GOAWAY (type 7) with PROTOCOL_ERROR (1).
  std::optional<std::uint32_t> goaway_code;
  // Walks from frame to frame. A header takes nine bytes, three of them length, so an empty
  // SETTINGS frame moves `at` by 9 and one with a 6-byte payload by 15. The loop condition keeps
  // the header reads inside the buffer.
  for (std::size_t at = 0; at + 9 <= received.size();) {
    // The step through unsigned char stops bytes from 0x80 up being sign-extended, which would
    // spoil the shifted sum.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(received[i])); };
    const std::uint32_t length = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
    // The GOAWAY payload starts with four bytes of last stream id, at + 9 to at + 12, and then
    // four of error code, at + 13 to at + 16. Both must have arrived before the code is read.
    if (byte(at + 3) == 7 && at + 9 + 8 <= received.size()) {
      goaway_code = byte(at + 13) << 24 | byte(at + 14) << 16 | byte(at + 15) << 8 | byte(at + 16);
    }
    at += 9 + length;
  }
  // An empty optional is unequal to 1, so a close without any GOAWAY fails here too.
  EXPECT_EQ(goaway_code, 1u);

  auto page = curl("--http2-prior-knowledge", base + "/");
  EXPECT_EQ(page.http_version, "2");
  EXPECT_EQ(page.body, index_html());
}

TEST(HttpsFiles, ServesTheChainInFileOrder) {
  ScratchDir dir;
  // With set -e the first failing command ends the script, so the exit code checked below covers
  // every step. The directory is quoted for the inner shell, and the whole script once more for
  // the outer one.
  const std::string script =
      "set -e; cd " + shell_quote(dir.path().string()) + "; " + kTestChainCommands;
  auto made = run_program("sh -c " + shell_quote(script) + " 2>&1");
  ASSERT_EQ(made.exit_code, 0) << made.out;

  ServerProcess server({"--tls-cert", dir.file("chain.pem"), "--tls-key", dir.file("leaf.key"), "--port", "0"});
  const std::uint16_t port = server.port("https");
  ASSERT_NE(port, 0) << server.log();
  auto shown = run_program("openssl s_client -showcerts -connect 127.0.0.1:" + std::to_string(port) + " 2>&1");
  // s_client numbers the certificates in the order the server sent them, so these strings tie the
  // leaf to place 0 and its issuer to place 1.
  const auto leaf = shown.out.find(" 0 s:CN = leaf.test\n");
  const auto intermediate = shown.out.find(" 1 s:CN = Test Intermediate\n");
  ASSERT_NE(leaf, std::string::npos) << shown.out;
  ASSERT_NE(intermediate, std::string::npos) << shown.out;
  EXPECT_LT(leaf, intermediate);

  auto page = curl("-k --http2", "https://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(page.http_version, "2");
  EXPECT_EQ(page.body, index_html());
}

TEST(HttpsFiles, AMissingKeyFileEndsTheStartWithNothingOnStdout) {
  ScratchDir dir;
  // This is no PEM text, yet the error expected below names the key file: the missing key has to
  // be noticed before the certificate's contents are parsed.
  dir.write("cert.pem", "not read any further\n");
  const std::string missing = dir.file("missing.key");
  auto run = run_program(shell_quote(TIDEWHARF_SERVER_BIN) + " --port 0 --tls-cert " +
                         shell_quote(dir.file("cert.pem")) + " --tls-key " + shell_quote(missing));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("ERROR Could not load the TLS certificate and private key.: failed to read from file `" +
                         missing + "`: No such file or directory\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("listening at"), std::string::npos) << run.err;
}

// What cannot hold a certificate or a key ends the start at once, named:
// a device that never ends, a FIFO that no one writes, a file past the
// bound.
TEST(HttpsFiles, FilesThatCannotBeReadWholeEndTheStart) {
  ScratchDir dir;
  // 1,048,577 bytes, one more than the bound allows.
  dir.write("huge.pem", std::string(1024 * 1024 + 1, '-'));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does, so a server
  // that simply opened it would hang.
  ASSERT_EQ(::mkfifo(dir.file("silent.pem").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {"/dev/zero", "The path does not identify a regular file."},
      {dir.file("silent.pem"), "The path does not identify a regular file."},
      {dir.file("huge.pem"), "The file holds more than 1 MiB."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The same path serves as certificate and key, so the message names it whichever is read
    // first. If the server hangs, timeout kills it and returns 124, which the check for 1 tells
    // apart from a refusal.
    auto run = run_program("timeout 60 " + shell_quote(TIDEWHARF_SERVER_BIN) + " --port 0 --tls-cert " +
                           shell_quote(c.path) + " --tls-key " + shell_quote(c.path));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("ERROR Could not load the TLS certificate and private key.: failed to read from file `" +
                           c.path + "`: " + c.why + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("listening at"), std::string::npos) << run.err;
  }
}

// In process, with a short handshake limit: a client that never completes
// its handshake is dropped once the limit has passed, and others are served
// meanwhile.
TEST(HttpsServer, AHandshakeThatNeverCompletesIsDroppedAtItsLimit) {
  auto pem = generate_self_signed_certificate(self_signed_names("127.0.0.1"));
  ASSERT_TRUE(pem);
  auto tls = build_tls_server_context(pem->certificate_pem, pem->private_key_pem);
  ASSERT_TRUE(tls) << tls.error().display();
  // Short enough for a quick test, long enough for a good client's handshake on
  // a loaded machine.
  testing_support::ScopedLimits one_second("tls_handshake_timeout=1s");
  testing_support::TestServer server({}, *tls);

  asio::io_context context;
  // Connected before the good client, so that client's whole session begins with the stalled
  // handshake already pending.
  auto stalled = testing_support::connect_to(context, server.port());
  asio::write(stalled, asio::buffer(std::string("\x16\x03\x01", 3)));

  {
    // The enclosing block destroys this client before the count at the end is checked; while it
    // was open, the count could not fall to 0.
    WssClient client(server.port());
    boost::system::error_code error;
    auto response = client.upgrade(server.port(), "https://127.0.0.1:" + std::to_string(server.port()), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(response.result(), http::status::switching_protocols);
  }

  stalled.expires_after(testing_support::kPatience);
  boost::system::error_code error;
  char sink[256];
  while (!error) stalled.read_some(asio::buffer(sink), error);
  EXPECT_NE(error, beast::error::timeout);
  // Polled, because the server may still be clearing up its side when the client sees the
  // connection end.
  EXPECT_TRUE(testing_support::eventually([&] { return server.http_connections() == 0; }))
      << server.http_connections() << " connections stay";
}

}  // namespace
}  // namespace tidewharf::https_server_test
