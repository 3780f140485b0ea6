// HTTP/2 serving over real loopback connections: curl with prior knowledge
// and over TLS with ALPN, and raw frames for the misbehaving clients.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <map>
#include <nghttp2/nghttp2.h>
#include <sstream>

#include "app/http2_preface.hpp"
#include "app/http2_session.hpp"
#include "app/loopback_tls.hpp"
#include "app/serve_http2.hpp"
#include "app/tls_setup.hpp"
#include "runtime/log.hpp"
#include "runtime/notifier.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn_task.hpp"
#include "support/run_async.hpp"
#include "support/run_program.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::http2_session_test {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using testing_support::run_async;
using testing_support::run_program;
using testing_support::ScratchDir;
using testing_support::shell_quote;

// The route table in small: files by path, index.html for everything else,
// 405 for methods other than GET and HEAD.
struct TestFile {
  std::string content_type;
  std::string bytes;
};

// Built on the first call and kept until the program ends, so the string views that
// serve_test_files returns into these bytes stay valid while a response is still being sent.
const std::map<std::string, TestFile>& test_files() {
  static const std::map<std::string, TestFile> files = [] {
    std::string big(300000, '\0');
    // A running alphabet makes misplaced data visible: full frames of 16384 bytes start 4 letters
    // apart (16384 % 26 = 4), so two neighbouring frames swapped would not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    return std::map<std::string, TestFile>{
        {"index.html", {"text/html", "<!doctype html><title>Tidewharf</title>"}},
        {"assets/app.js", {"text/javascript", "console.log('tidewharf');"}},
        // Larger than the initial flow-control window of 65535 bytes.
        {"big.bin", {"application/octet-stream", big}},
    };
  }();
  return files;
}

// Turns a target into a key of test_files() by cutting the query, dropping one leading slash and
// completing directories. "/some/client/route?tab=2" becomes "some/client/route" and "/missing/"
// becomes "missing/index.html"; neither is in the map, so both fall back to index.html.
Http2Response serve_test_files(const Http2Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    return {405, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string("Method not allowed")};
  }
  // Without a '?' find() gives npos, and substr() then keeps the whole target.
  std::string path = request.target.substr(0, request.target.find('?'));
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || path.back() == '/') path += "index.html";
  auto found = test_files().find(path);
  if (found == test_files().end()) found = test_files().find("index.html");
  // The Connection field is there on purpose: the HEAD test checks that the session drops it. HEAD
  // gets the same body as GET here, so leaving the body out is the session's job, not the
  // handler's.
  return {200, {{"Content-Type", found->second.content_type}, {"Connection", "keep-alive"}},
          std::string_view(found->second.bytes)};
}

// Accepts connections on 127.0.0.1 and serves each as HTTP/2: after the TLS
// handshake when `tls` is set, else after the preface check (or straight
// away when `detect` is off). Records how each connection ended.
struct Server {
  // Port 0 lets the system pick a free port, so tests do not collide; url() asks the acceptor for
  // the port it got.
  explicit Server(asio::any_io_executor executor) : acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0}) {}

  // The scheme follows `tls`, so a TLS test must set that member before it builds any URL.
  std::string url(const std::string& path) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
           path;
  }

  // Notifications come once per finished connection, so the count is checked again after each
  // wake-up. If enough outcomes are already there, this returns without waiting.
  Task<void> wait_for_outcomes(std::size_t count) {
    while (outcomes.size() < count) co_await ended.wait();
  }

  tcp::acceptor acceptor;
  TlsContext tls;
  bool detect = true;
  // Handed to serve_http2 for each connection, so a test that wants its callbacks must set them
  // before a client connects.
  Http2Watch watch;
  std::vector<std::string> outcomes;  // "ok", "not http/2", or the failure
  Notifier ended;
};

// The outcome is stored before the waiters are woken; the other way round, a waiter could check
// the count too early and sleep again.
void record(Server& server, const Result<void>& result) {
  server.outcomes.push_back(result ? "ok" : result.error().display());
  server.ended.notify_all();
}

// The socket lives in this coroutine, so it closes when serving ends. Clients that read until the
// end of the stream rely on that. The server is held by reference and must outlive the coroutine.
Task<void> serve_connection(tcp::socket socket, Server& server) {
  if (server.tls) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *server.tls);
    auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(use_awaitable));
    // A handshake can succeed without the client agreeing on h2 through ALPN, so both conditions
    // are needed before HTTP/2 is spoken on the stream.
    if (error || !negotiated_http2(stream.native_handle())) {
      server.outcomes.push_back("not http/2");
      server.ended.notify_all();
      co_return;
    }
    record(server, co_await serve_http2(stream, serve_test_files, {}, server.watch));
    co_return;
  }
  if (!server.detect) {
    record(server, co_await serve_http2(socket, serve_test_files, {}, server.watch));
    co_return;
  }
  boost::beast::flat_buffer buffer;
  auto is_http2 = co_await detect_http2_preface(socket, buffer);
  // The first test catches a failed read, the second a client whose first bytes are not the
  // preface.
  if (!is_http2 || !*is_http2) {
    server.outcomes.push_back("not http/2");
    server.ended.notify_all();
    co_return;
  }
  // The preface check has already taken these bytes off the socket, so the session must get them
  // from here or it would miss the start of the connection. The view points into `buffer`, which
  // therefore has to stay alive and unchanged until serve_http2 returns.
  const std::string_view already(static_cast<const char*>(buffer.data().data()), buffer.size());
  record(server, co_await serve_http2(socket, serve_test_files, already, server.watch));
}

// Each connection gets its own task, so a slow one does not hold up the next accept. The loop has
// no exit of its own; the tests end it with abort() on the task.
Task<void> accept_connections(Server& server) {
  for (;;) {
    auto socket = co_await server.acceptor.async_accept(use_awaitable);
    spawn_task(serve_connection(std::move(socket), server));
  }
}

// Runs a command on the blocking pool while the runtime thread serves.
Task<testing_support::ProgramRun> run_client(std::string command) {
  // The command blocks until the client exits, and the client waits for a server on the runtime
  // thread, so running it there would deadlock. Standard error is merged into the output so that a
  // failed check can show what curl complained about.
  auto job = [command = std::move(command)] { return run_program(command + " 2>&1"); };
  auto run = co_await run_blocking(std::move(job));
  // EXPECT and not ASSERT, because ASSERT expands to a plain return, which a coroutine cannot
  // contain. On failure an empty run is returned instead, and the caller's own checks then fail on
  // it.
  EXPECT_TRUE(run.ok()) << run.error().display();
  co_return run.ok() ? std::move(*run) : testing_support::ProgramRun{};
}

struct FileCase {
  // `file` is the key in test_files() whose bytes must arrive; it differs from `path` where the
  // fallback or the directory rule applies.
  std::string path, content_type, file;
};

const std::vector<FileCase>& file_cases() {
  static const std::vector<FileCase> cases{
      {"/", "text/html", "index.html"},
      {"/assets/app.js", "text/javascript", "assets/app.js"},
      {"/big.bin", "application/octet-stream", "big.bin"},
      {"/some/client/route?tab=2", "text/html", "index.html"},
      {"/missing/", "text/html", "index.html"},
  };
  return cases;
}

// Fetches every file case with one curl command (`curl` holds the protocol
// options) and checks status, HTTP version, content type and body.
Task<void> fetch_and_check_files(const Server& server, const ScratchDir& dir, const std::string& curl) {
  // One line per transfer, starting with its URL, because parallel transfers may finish in any
  // order.
  std::string command = curl + " -s -w '%{url_effective} %{http_version} %{response_code} %{content_type} "
                               "%{size_download}\\n'";
  const auto& cases = file_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Bodies are saved under the case's index, since the paths hold slashes and query strings that
    // do not make plain file names.
    command += " " + shell_quote(server.url(cases[i].path)) + " -o " + shell_quote(dir.file(std::to_string(i)));
  }
  auto run = co_await run_client(command);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& file = test_files().at(cases[i].file);
    // For /assets/app.js the line ends in " 2 200 text/javascript 25": HTTP version, status, type
    // and the 25 bytes of the script. The closing newline keeps a size of 25 from matching 250.
    const std::string line = server.url(cases[i].path) + " 2 200 " + cases[i].content_type + " " +
                             std::to_string(file.bytes.size()) + "\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;
    EXPECT_EQ(dir.read(std::to_string(i)), file.bytes) << cases[i].path;
  }
}

TEST(Http2PriorKnowledge, ServesFilesContentTypesAndFallback) {
  ScratchDir dir;
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    auto acceptor_task = spawn_task(accept_connections(server));
    // One connection per file: curl 7.88 does not reuse a prior-knowledge
    // connection for a second request.
    for (const auto& c : file_cases()) {
      auto run = co_await run_client("curl --http2-prior-knowledge -s -o " + shell_quote(dir.file("body")) +
                                     " -w '%{http_version} %{response_code} %{content_type}' " +
                                     shell_quote(server.url(c.path)));
      EXPECT_EQ(run.out, "2 200 " + c.content_type) << c.path;
      EXPECT_EQ(dir.read("body"), test_files().at(c.file).bytes) << c.path;
    }
    // Curl can exit before the server has finished with the connection, so the outcomes are
    // awaited before they are compared.
    co_await server.wait_for_outcomes(file_cases().size());
    EXPECT_EQ(server.outcomes, std::vector<std::string>(file_cases().size(), "ok"));
    acceptor_task.abort();
  });
}

TEST(Http2Tls, AlpnH2ServesConcurrentStreamsOnOneConnection) {
  ScratchDir dir;
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    ServerOptions options;
    // The certificate is signed by no known authority, which is why curl is run with -k below.
    options.tls_self_signed = true;
    auto tls = co_await prepare_tls(options);
    EXPECT_TRUE(tls);
    if (!tls) co_return;
    // Must be set before the first client connects: both url() and serve_connection look at it to
    // choose between TLS and plain text.
    server.tls = *tls;
    auto acceptor_task = spawn_task(accept_connections(server));
    co_await fetch_and_check_files(server, dir, "curl -k --http2 --parallel");
    co_await server.wait_for_outcomes(1);
    // Five transfers but a single outcome: a second connection that had ended by now would show up
    // as a second entry.
    EXPECT_EQ(server.outcomes, std::vector<std::string>{"ok"});
    acceptor_task.abort();
  });
}

TEST(Http2PriorKnowledge, HeadHasNoBodyAndOtherMethodsGet405) {
  ScratchDir dir;
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    auto acceptor_task = spawn_task(accept_connections(server));
    // HEAD must announce the length a GET would have, here 39 bytes, although no body follows.
    const std::string index_size = std::to_string(test_files().at("index.html").bytes.size());

    auto head = co_await run_client("curl --http2-prior-knowledge -s -I " + shell_quote(server.url("/")));
    EXPECT_EQ(head.exit_code, 0) << head.out;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(head.out.rfind("HTTP/2 200", 0), 0u) << head.out;
    EXPECT_NE(head.out.find("content-length: " + index_size + "\r\n"), std::string::npos) << head.out;
    // Connection-specific fields never reach an HTTP/2 peer.
    EXPECT_EQ(head.out.find("connection:"), std::string::npos) << head.out;

    // The path exists and would be served for GET, so the method alone causes the 405. The
    // one-byte body makes the request end after its headers, not with them.
    for (const std::string method : {"POST", "PUT", "DELETE"}) {
      auto refused = co_await run_client("curl --http2-prior-knowledge -s -X " + method + " -d x -o " +
                                         shell_quote(dir.file("body")) +
                                         " -w '%{http_version} %{response_code} %{content_type}' " +
                                         shell_quote(server.url("/index.html")));
      EXPECT_EQ(refused.out, "2 405 text/plain; charset=utf-8") << method;
      EXPECT_EQ(dir.read("body"), "Method not allowed") << method;
    }
    acceptor_task.abort();
  });
}

TEST(Http2Preface, DecidesAtTheFirstDifferingByte) {
  const std::string preface(kHttp2Preface);
  // "PRX" is refused at its third byte and "PRI * HTTP/1.1" at its twelfth, where the preface has
  // a 2. A true prefix of any length, even none, asks for more. Deciding early matters because an
  // HTTP/1.1 client may send less than the 24 bytes of the preface and then wait for its answer.
  const std::vector<std::pair<std::string, PrefaceMatch>> cases{
      {"", PrefaceMatch::NeedMore},
      {"PRI * HTTP/2", PrefaceMatch::NeedMore},
      {preface.substr(0, preface.size() - 1), PrefaceMatch::NeedMore},
      {preface, PrefaceMatch::Http2},
      {preface + "\x00\x00\x00\x04", PrefaceMatch::Http2},
      {"GET / HTTP/1.1\r\n", PrefaceMatch::NotHttp2},
      {"P", PrefaceMatch::NeedMore},
      {"PRX", PrefaceMatch::NotHttp2},
      {"PRI * HTTP/1.1\r\n\r\n", PrefaceMatch::NotHttp2},
  };
  for (const auto& [received, expected] : cases) EXPECT_EQ(match_http2_preface(received), expected) << received;
}

// Raw HTTP/2 frames for the clients that break the rules.
struct Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// Writes the 9-byte frame header in network byte order: 24 bits of length, type, flags, 32 bits of
// stream number. The length is a parameter of its own so that a header can claim something other
// than the payload's size. The casts to char keep the low 8 bits, so a length of 20000 (0x4E20)
// becomes 00 4E 20.
std::string encode_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload,
                         std::size_t declared_length) {
  std::string bytes;
  bytes += static_cast<char>(declared_length >> 16);
  bytes += static_cast<char>(declared_length >> 8);
  bytes += static_cast<char>(declared_length);
  bytes += static_cast<char>(type);
  bytes += static_cast<char>(flags);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(stream >> shift);
  bytes += payload;
  return bytes;
}

std::string encode_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
  return encode_frame(type, flags, stream, payload, payload.size());
}

std::uint32_t read_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  // The bytes are made unsigned before they are combined; where char is signed, 0xFF would
  // otherwise widen to a negative number and overwrite the higher bits. The caller must pass at
  // least four bytes.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// The next frame, or nothing once the server has closed.
Task<std::optional<Frame>> read_frame(tcp::socket& socket) {
  std::array<std::uint8_t, 9> header{};
  // async_read completes with the full 9 bytes or with an error. As a tuple the error is a value
  // and not an exception, so a clean close, a reset and a header cut short all give the same empty
  // result.
  auto [error, count] = co_await asio::async_read(socket, asio::buffer(header), asio::as_tuple(use_awaitable));
  if (error) co_return std::nullopt;
  Frame frame;
  const std::size_t length = (std::size_t{header[0]} << 16) | (std::size_t{header[1]} << 8) | header[2];
  frame.type = header[3];
  frame.flags = header[4];
  // The top bit of the stream field is reserved in HTTP/2 and is not part of the number, so it is
  // masked off.
  frame.stream = read_u32(std::string_view(reinterpret_cast<const char*>(header.data()) + 5, 4)) & 0x7fffffffu;
  // Frames such as a SETTINGS acknowledgement have no payload; the read into an empty buffer then
  // completes at once.
  frame.payload.resize(length);
  auto [payload_error, payload_count] =
      co_await asio::async_read(socket, asio::buffer(frame.payload), asio::as_tuple(use_awaitable));
  if (payload_error) co_return std::nullopt;
  co_return frame;
}

// The error code of the server's GOAWAY, after reading until it closes.
Task<std::optional<std::uint32_t>> goaway_code_until_close(tcp::socket& socket) {
  // Stays empty if the server closes without a GOAWAY. If several arrive, the last one counts.
  std::optional<std::uint32_t> code;
  while (auto frame = co_await read_frame(socket)) {
    // A GOAWAY payload starts with the last stream number in four bytes; the error code is in the
    // next four.
    if (frame->type == NGHTTP2_GOAWAY) code = read_u32(std::string_view(frame->payload).substr(4, 4));
  }
  co_return code;
}

std::string request_headers_block(nghttp2_hd_deflater* deflater, const char* path = "/") {
  const char* fields[][2] = {{":method", "GET"}, {":scheme", "http"}, {":path", path}, {":authority", "test"}};
  std::vector<nghttp2_nv> nva;
  for (auto& f : fields) {
    // nghttp2_nv wants pointers to non-const bytes even for input, hence the casts. The entries
    // only point at the strings, so `path` has to stay valid until the block has been made.
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(f[0])),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(f[1])), std::strlen(f[0]), std::strlen(f[1]),
                   NGHTTP2_NV_FLAG_NONE});
  }
  // The bound is the worst case for these fields; the block is cut to the length really written
  // below.
  std::string block(nghttp2_hd_deflate_bound(deflater, nva.data(), nva.size()), '\0');
  const auto length = nghttp2_hd_deflate_hd(deflater, reinterpret_cast<uint8_t*>(block.data()), block.size(),
                                            nva.data(), nva.size());
  block.resize(static_cast<std::size_t>(length));
  return block;
}

// The `:status` of each stream's response HEADERS in `output`, a run of
// whole frames as the session wrote them.
std::map<std::uint32_t, std::string> response_statuses(std::string_view output) {
  std::map<std::uint32_t, std::string> statuses;
  nghttp2_hd_inflater* inflater = nullptr;
  // One inflater serves the whole output, because later header blocks may refer to table entries
  // that earlier ones added. A new one for each frame would lose them.
  nghttp2_hd_inflate_new(&inflater);
  while (output.size() >= 9) {
    const std::size_t length = (std::size_t{static_cast<std::uint8_t>(output[0])} << 16) |
                               (std::size_t{static_cast<std::uint8_t>(output[1])} << 8) |
                               static_cast<std::uint8_t>(output[2]);
    const auto type = static_cast<std::uint8_t>(output[3]);
    const std::uint32_t stream = read_u32(output.substr(5, 4)) & 0x7fffffffu;
    // The payload is read as one complete header block, so this relies on HEADERS frames without
    // padding or priority fields and with no CONTINUATION after them.
    std::string_view block = output.substr(9, length);
    output.remove_prefix(9 + length);
    if (type != NGHTTP2_HEADERS) continue;
    for (;;) {
      nghttp2_nv field;
      int flags = 0;
      // Each call uses up some bytes and yields at most one field, so the rest of the block is
      // passed in again until the final flag appears. The last argument says that no more input
      // follows for this block.
      const auto taken = nghttp2_hd_inflate_hd2(inflater, &field, &flags, reinterpret_cast<const uint8_t*>(block.data()),
                                                block.size(), 1);
      if (taken < 0) break;
      block.remove_prefix(static_cast<std::size_t>(taken));
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        const std::string_view name(reinterpret_cast<const char*>(field.name), field.namelen);
        // The field points into memory of the inflater that later calls may reuse, so the value is
        // copied at once.
        if (name == ":status") statuses[stream] = std::string(reinterpret_cast<const char*>(field.value), field.valuelen);
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        // Readies the inflater for the next header block; its table is kept.
        nghttp2_hd_inflate_end_headers(inflater);
        break;
      }
      // A call that takes nothing and yields nothing would repeat forever, so it ends the loop.
      if (taken == 0 && (flags & NGHTTP2_HD_INFLATE_EMIT) == 0) break;
    }
  }
  nghttp2_hd_inflate_del(inflater);
  return statuses;
}

// A handler that throws answers that stream alone with 500, and the log
// tells which request failed and why; the next stream is served as usual.
TEST(Http2Handlers, AThrowingHandlerAnswers500AndLeavesAnErrorLine) {
  // The session is driven without a socket: receive() takes the client's bytes and output() gives
  // back what would be sent.
  Http2Session session([](const Http2Request& request) -> Http2Response {
    if (request.target == "/broken") throw std::runtime_error("the bundle is gone");
    return {200, {}, std::string("fine")};
  });
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  // END_STREAM marks a request without a body, so it is complete as soon as its headers are in.
  constexpr std::uint8_t kWholeRequest = NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM;
  // One statement each: the deflater keeps a table that the second block
  // refers to, so the blocks must be made in the order they are sent.
  const std::string broken = request_headers_block(deflater, "/broken");
  const std::string fine = request_headers_block(deflater, "/");
  nghttp2_hd_deflate_del(deflater);
  // The order is fixed by the protocol: preface first, then the client's SETTINGS, then requests
  // on odd stream numbers that grow.
  const std::string bytes = std::string(kHttp2Preface) + encode_frame(NGHTTP2_SETTINGS, 0, 0, "") +
                            encode_frame(NGHTTP2_HEADERS, kWholeRequest, 1, broken) +
                            encode_frame(NGHTTP2_HEADERS, kWholeRequest, 3, fine);

  // At Info level an additional informational line would be captured too, which makes the check
  // for exactly one line stricter than it would be at Error.
  log::install(log::Level::Info);
  ::testing::internal::CaptureStderr();
  const bool received = session.receive(bytes).ok();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::install(log::Level::Error);

  EXPECT_TRUE(received);
  std::string output;
  // Output comes in batches and an empty one marks the end. Each is appended before the next is
  // asked for.
  for (std::string_view batch = session.output(); !batch.empty(); batch = session.output()) output += batch;
  EXPECT_EQ(response_statuses(output), (std::map<std::uint32_t, std::string>{{1, "500"}, {3, "200"}}));
  EXPECT_NE(logged.find(" ERROR Could not answer an HTTP/2 request. target=/broken error=the bundle is gone\n"),
            std::string::npos)
      << logged;
  // The first newline must also be the last character. An empty log would pass as well, since both
  // sides would then be npos; the search above rules that out.
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "exactly one line: " << logged;
}

TEST(Http2BadClients, AnInvalidFrameEndsThatConnectionWithGoaway) {
  struct Case {
    std::string name;
    std::string frames;
    std::uint32_t goaway_code;
  };
  const std::string settings = encode_frame(NGHTTP2_SETTINGS, 0, 0, "");
  // Each case breaks one rule. The PING of 20000 bytes exceeds the default frame limit of 16384,
  // three bytes cannot hold 6-byte settings, and the bytes FF FF FF begin a table index whose
  // continuation bits are still set when the block ends.
  const std::vector<Case> cases{
      {"DATA on stream 0", encode_frame(NGHTTP2_DATA, 0, 0, "x"), NGHTTP2_PROTOCOL_ERROR},
      {"frame above the maximum size", encode_frame(NGHTTP2_PING, 0, 0, std::string(20000, 'p')),
       NGHTTP2_FRAME_SIZE_ERROR},
      {"SETTINGS with a bad length", encode_frame(NGHTTP2_SETTINGS, 0, 0, "abc"), NGHTTP2_FRAME_SIZE_ERROR},
      {"HEADERS with broken compression", encode_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 1, "\xff\xff\xff"),
       NGHTTP2_COMPRESSION_ERROR},
  };
  ScratchDir dir;
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    auto acceptor_task = spawn_task(accept_connections(server));
    for (const auto& c : cases) {
      // A new connection for each case, because the error is expected to end the one it happens
      // on.
      tcp::socket client(co_await asio::this_coro::executor);
      co_await client.async_connect(server.acceptor.local_endpoint(), use_awaitable);
      const std::string bytes = std::string(kHttp2Preface) + settings + c.frames;
      co_await asio::async_write(client, asio::buffer(bytes), use_awaitable);
      // The helper returns only when the server has closed, so this checks the closing as well as
      // the code.
      EXPECT_EQ(co_await goaway_code_until_close(client), std::optional<std::uint32_t>(c.goaway_code)) << c.name;
    }
    co_await server.wait_for_outcomes(cases.size());
    // The server goes on serving other connections.
    auto run = co_await run_client("curl --http2-prior-knowledge -s -o " + shell_quote(dir.file("index")) +
                                   " -w '%{http_version} %{response_code}' " + shell_quote(server.url("/")));
    EXPECT_EQ(run.out, "2 200");
    acceptor_task.abort();
  });
}

TEST(Http2BadClients, AWrongPrefaceFailsTheSessionAndClosesTheConnection) {
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    server.detect = false;  // as after ALPN, where no preface check runs first
    auto acceptor_task = spawn_task(accept_connections(server));
    tcp::socket client(co_await asio::this_coro::executor);
    co_await client.async_connect(server.acceptor.local_endpoint(), use_awaitable);
    // The temporary string lives until the whole co_await expression is done, so the buffer stays
    // valid during the write.
    co_await asio::async_write(client, asio::buffer(std::string("\x16\x03\x01 this is no HTTP/2 preface")),
                               use_awaitable);
    // Whatever the server still sends is thrown away; the loop ends when it closes the connection.
    while (co_await read_frame(client)) {
    }
    co_await server.wait_for_outcomes(1);
    // Only the start is compared, which leaves the detail after the colon open.
    EXPECT_EQ(server.outcomes.front().rfind("The HTTP/2 connection has failed.: ", 0), 0u) << server.outcomes.front();
    acceptor_task.abort();
  });
}

TEST(Http2BadClients, StreamsBeyondTheLimitAreRefused) {
  constexpr std::uint32_t kOpened = 1000;
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    auto acceptor_task = spawn_task(accept_connections(server));
    tcp::socket client(co_await asio::this_coro::executor);
    co_await client.async_connect(server.acceptor.local_endpoint(), use_awaitable);

    nghttp2_hd_deflater* deflater = nullptr;
    nghttp2_hd_deflate_new(&deflater, 4096);
    std::string bytes = std::string(kHttp2Preface) + encode_frame(NGHTTP2_SETTINGS, 0, 0, "");
    // Requests whose bodies never come: each stream stays open.
    for (std::uint32_t i = 0; i < kOpened; ++i) {
      // Clients use odd stream numbers, so these run from 1 to 1999. END_STREAM is left out, which
      // is what promises a body.
      bytes += encode_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS, 2 * i + 1, request_headers_block(deflater));
    }
    nghttp2_hd_deflate_del(deflater);
    co_await asio::async_write(client, asio::buffer(bytes), use_awaitable);
    // The server answers all it read before it sees the end of our input.
    client.shutdown(tcp::socket::shutdown_send);

    std::uint32_t refused = 0;
    std::uint32_t max_concurrent = 0;
    bool goaway = false;
    for (;;) {
      auto frame = co_await read_frame(client);
      if (!frame) break;
      // An acknowledgement carries no settings, so only the server's own SETTINGS frames are read.
      if (frame->type == NGHTTP2_SETTINGS && (frame->flags & NGHTTP2_FLAG_ACK) == 0) {
        // Each setting takes 6 bytes, a 2-byte id and a 4-byte value. Adding 6 on the left avoids
        // an unsigned wrap-around when the payload is empty.
        for (std::size_t at = 0; at + 6 <= frame->payload.size(); at += 6) {
          const auto id = (static_cast<std::uint8_t>(frame->payload[at]) << 8) |
                          static_cast<std::uint8_t>(frame->payload[at + 1]);
          if (id == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS) {
            max_concurrent = read_u32(std::string_view(frame->payload).substr(at + 2, 4));
          }
          EXPECT_NE(id, NGHTTP2_SETTINGS_ENABLE_CONNECT_PROTOCOL);
        }
      }
      // The payload of RST_STREAM is just the error code. Streams reset for another reason are not
      // counted, so the total below covers refusals alone.
      if (frame->type == NGHTTP2_RST_STREAM && read_u32(frame->payload) == NGHTTP2_REFUSED_STREAM) ++refused;
      if (frame->type == NGHTTP2_GOAWAY) goaway = true;
    }
    EXPECT_EQ(max_concurrent, 100u);
    // The first 100 streams stay open and use up the limit, so the other 900 must be refused. No
    // GOAWAY may follow: going over the limit costs the client those streams, not the connection.
    EXPECT_EQ(refused, kOpened - 100);
    EXPECT_FALSE(goaway);
    co_await server.wait_for_outcomes(1);
    EXPECT_EQ(server.outcomes, std::vector<std::string>{"ok"});
    acceptor_task.abort();
  });
}

TEST(Http2BadClients, ConnectionsThatMakeNoProgressAreDropped) {
  // Idle after the preface, and a request held open by a window that never
  // opens while the client keeps the line busy with pings: neither completes
  // anything, so both end when the limit has passed.
  nghttp2_hd_deflater* deflater = nullptr;
  nghttp2_hd_deflate_new(&deflater, 4096);
  // Setting 4 is the initial window size, given here as 0, so the server may send headers but no
  // body bytes. The explicit length is needed because the literal contains zero bytes, at which a
  // plain conversion would stop.
  const std::string zero_window = encode_frame(NGHTTP2_SETTINGS, 0, 0, std::string("\0\x04\0\0\0\0", 6));
  struct Case {
    std::string name;
    std::string frames;
    bool ping_back;
  };
  const std::vector<Case> cases{
      {"idle", encode_frame(NGHTTP2_SETTINGS, 0, 0, ""), false},
      {"shut window and pings",
       zero_window + encode_frame(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_HEADERS | NGHTTP2_FLAG_END_STREAM, 1,
                                  request_headers_block(deflater)) +
           encode_frame(NGHTTP2_PING, 0, 0, std::string(8, 'p')),
       true},
  };
  nghttp2_hd_deflate_del(deflater);
  // Declared before run_async so that the short limit applies while the connections are served; it
  // also keeps the test's wait short.
  testing_support::ScopedLimits quick("http_request_timeout=300ms");
  run_async([&]() -> Task<void> {
    Server server(co_await asio::this_coro::executor);
    std::vector<bool> idle_changes;
    // Both connections report into the same list. The cases run one after the other, so the order
    // is fixed: the first entry comes from the idle client, the other two from the client with the
    // held request.
    server.watch.idle_changed = [&](bool idle) { idle_changes.push_back(idle); };
    auto acceptor_task = spawn_task(accept_connections(server));
    for (const auto& c : cases) {
      tcp::socket client(co_await asio::this_coro::executor);
      co_await client.async_connect(server.acceptor.local_endpoint(), use_awaitable);
      const std::string bytes = std::string(kHttp2Preface) + c.frames;
      co_await asio::async_write(client, asio::buffer(bytes), use_awaitable);
      // Every ping answered is answered with another: the connection never
      // falls silent on its own.
      while (auto frame = co_await read_frame(client)) {
        // Only acknowledgements are answered, so one PING at a time is under way, started by the
        // one in the case's frames.
        if (c.ping_back && frame->type == NGHTTP2_PING && (frame->flags & NGHTTP2_FLAG_ACK) != 0) {
          auto ping = encode_frame(NGHTTP2_PING, 0, 0, std::string(8, 'p'));
          // The server may drop the connection between the read and this write. The error is
          // ignored here, and the next read_frame ends the loop.
          co_await asio::async_write(client, asio::buffer(ping), asio::as_tuple(use_awaitable));
        }
      }
    }
    co_await server.wait_for_outcomes(cases.size());
    // Both cases must fail with the same message: steady pings do not count as progress.
    EXPECT_EQ(server.outcomes, std::vector<std::string>(cases.size(), "The HTTP/2 connection made no progress."));
    // Idle from the start, then busy with the held request.
    EXPECT_EQ(idle_changes, (std::vector<bool>{true, true, false}));
    acceptor_task.abort();
  });
}

}  // namespace
}  // namespace tidewharf::http2_session_test
