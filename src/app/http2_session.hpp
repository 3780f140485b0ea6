#pragma once
// One server-side HTTP/2 connection on libnghttp2, free of any transport:
// the bytes read from the peer go in through receive(), the bytes to write
// come out of output(), and the handler answers each request stream.
// serve_http2 (app/serve_http2.hpp) pumps it over an Asio stream.
//
// WebSocket over HTTP/2 (extended CONNECT) is not offered: the connection
// never advertises SETTINGS_ENABLE_CONNECT_PROTOCOL, so browsers open their
// WebSocket over HTTP/1.1.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "runtime/result.hpp"

struct nghttp2_session;

namespace tidewharf {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct Http2Request {
  std::string method;     // :method
  std::string target;     // :path, with its query
  std::string authority;  // :authority
  std::string scheme;     // :scheme
  std::vector<HttpHeader> headers;  // the other fields, names in lower case
};

// Bytes owned by the response, or a view of bytes that outlive the
// connection (the embedded browser files).
using ResponseBody = std::variant<std::string, std::string_view>;

struct Http2Response {
  unsigned status = 200;
  std::vector<HttpHeader> headers;  // any letter case; connection-specific fields are dropped
  ResponseBody body;  // not sent for HEAD; content-length is added unless given
};

// Runs on the runtime thread once a request has ended. An exception answers
// that stream with 500 and an empty body, and is logged.
using Http2Handler = std::function<Http2Response(const Http2Request&)>;

class Http2Session {
 public:
  // Advertises and holds the http2_streams and http2_header_list_bytes limits.
  explicit Http2Session(Http2Handler handler);
  ~Http2Session();
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;

  // Feeds bytes read from the peer (starting with the client's connection
  // preface). A protocol error of a stream resets that stream; one of the
  // connection queues GOAWAY and ends the session. A failure means the bytes
  // could not be taken at all: write the output that is left, then close.
  Result<void> receive(std::string_view bytes);

  // The next bytes to write, empty when none are due. The view is valid until
  // the next call on the session.
  std::string_view output();

  // False once the session expects nothing more from the peer: write the
  // output that is left, then close.
  bool wants_read() const noexcept;

  // Requests the peer has opened and that have not closed yet.
  std::size_t open_streams() const noexcept { return streams_.size(); }
  // Requests that have closed, answered or reset, since the start.
  std::uint64_t completed_streams() const noexcept { return completed_streams_; }

  struct Stream {
    Http2Request request;
    Http2Response response;
    std::size_t header_bytes = 0;
    std::size_t body_sent = 0;
    bool answered = false;
  };

 private:
  struct Callbacks;
  void answer(std::int32_t stream_id, Stream& stream);

  Http2Handler handler_;
  std::size_t header_list_limit_;
  nghttp2_session* session_ = nullptr;
  std::unordered_map<std::int32_t, Stream> streams_;
  std::string pending_output_;
  std::uint64_t completed_streams_ = 0;
  bool broken_ = false;
};

}  // namespace tidewharf
