/*
 * Turns bytes read from a peer into answered requests and bytes to write, leaving the framing to
 * nghttp2. receive() feeds the library, whose callbacks gather each request in streams_ and, once
 * it ends, run the handler and submit its response, all before receive() returns. output() then
 * drains what the library has queued and pulls response bodies through read_body as it goes. A
 * fatal error on either side sets broken_, after which receive() refuses further bytes, while
 * output() can still be called for what is left.
 */
#include "app/http2_session.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <nghttp2/nghttp2.h>
#include <string_view>

#include "runtime/exception_error.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"

namespace tidewharf {
namespace {

// Enough bytes gathered per write to make each write worth its system call.
constexpr std::size_t kOutputBatch = 64 * 1024;

// Changes only A to Z, whatever the locale, so "ETag" becomes "etag" and bytes above 127 stay as
// they are.
std::string lower_case(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lowered;
}

// Fields that belong to an HTTP/1.1 connection and are malformed in HTTP/2.
bool is_connection_specific(std::string_view lowered_name) {
  // "te" can appear in an HTTP/2 request, but this list is applied only to response fields.
  static constexpr std::array<std::string_view, 6> kNames{"connection", "keep-alive", "proxy-connection",
                                                          "transfer-encoding", "upgrade", "te"};
  return std::find(kNames.begin(), kNames.end(), lowered_name) != kNames.end();
}

// For an owned string the view points into the variant, so it holds only while the response is
// neither moved nor changed.
std::string_view body_bytes(const ResponseBody& body) {
  return std::visit([](const auto& bytes) { return std::string_view(bytes); }, body);
}

// The library's struct wants non-const pointers, though it does not write through them. With no
// flags set it copies both name and value on submission, so the strings need to live only until
// then.
nghttp2_nv field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// Nested in the session so that these C callbacks can reach its private members. The session comes
// back through user_data, the pointer registered when the library session was created.
struct Http2Session::Callbacks {
  static Http2Session& self(void* user_data) { return *static_cast<Http2Session*>(user_data); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Only the headers that open a request create an entry; trailers arrive under another
    // category.
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self(user_data).streams_.try_emplace(frame->hd.stream_id);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_length,
                       const uint8_t* value, size_t value_length, uint8_t, void* user_data) {
    auto& streams = self(user_data).streams_;
    auto found = streams.find(frame->hd.stream_id);
    // Trailers and headers of streams we do not track carry nothing we use.
    if (found == streams.end() || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream& stream = found->second;
    // The same accounting as SETTINGS_MAX_HEADER_LIST_SIZE: 32 octets per field.
    stream.header_bytes += name_length + value_length + 32;
    // Checked before the field is stored, which bounds what one stream's headers can hold.
    // ":method" with "GET" counts 7 + 3 + 32 = 42, and a total equal to the limit still passes.
    if (stream.header_bytes > self(user_data).header_list_limit_) {
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // resets this stream only
    }
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string text(reinterpret_cast<const char*>(value), value_length);
    Http2Request& request = stream.request;
    if (key == ":method") {
      request.method = std::move(text);
    } else if (key == ":path") {
      request.target = std::move(text);
    } else if (key == ":authority") {
      request.authority = std::move(text);
    } else if (key == ":scheme") {
      request.scheme = std::move(text);
    } else if (!key.starts_with(':')) {
      // Repeated fields are each kept, in order of arrival. Pseudo-headers other than the four
      // above are dropped.
      request.headers.push_back({std::string(key), std::move(text)});
    }
    return 0;
  }

  // A request ends with its HEADERS when it has no body, otherwise with its last DATA frame or its
  // trailers. DATA payloads are not collected, so the handler sees no request body.
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    const bool ends_request = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                              (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!ends_request) return 0;
    auto& session = self(user_data);
    auto found = session.streams_.find(frame->hd.stream_id);
    if (found == session.streams_.end() || found->second.answered) return 0;
    session.answer(frame->hd.stream_id, found->second);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
    auto& session = self(user_data);
    // erase returns 1 for a tracked stream and 0 otherwise, so the count covers only streams that
    // had an entry. The response body goes with the entry, once the library no longer reads from
    // it.
    session.completed_streams_ += session.streams_.erase(stream_id);
    return 0;
  }

  // Called while output() drains the library, with a length that fits the frame size and flow
  // control, so each call resumes at body_sent. A body of 40000 bytes read 16384 at a time goes
  // out as 16384, 16384 and 7232, and the last call also sets the end flag.
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    const std::string_view body = body_bytes(stream.response.body);
    const std::size_t count = std::min(length, body.size() - stream.body_sent);
    std::memcpy(buffer, body.data() + stream.body_sent, count);
    stream.body_sent += count;
    if (stream.body_sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }
};

namespace {

// SETTINGS values have 32 bits. A larger limit is capped, since a bare cast would turn 4294967296
// into 0.
std::uint32_t settings_value(std::size_t limit) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Http2Session::Http2Session(Http2Handler handler)
    : handler_(std::move(handler)), header_list_limit_(limit_bytes("http2_header_list_bytes")) {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::on_stream_close);
  // The library keeps this pointer for its callbacks, so the session must stay at one address. It
  // copies the callback table, which can therefore be deleted before the result is checked.
  const int created = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) throw std::bad_alloc();

  // The server speaks first with its SETTINGS. No extended CONNECT: there is
  // no WebSocket over HTTP/2 here.
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, settings_value(limit_items("http2_streams"))},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, settings_value(header_list_limit_)},
  };
  // This only queues the frame; the first output() call yields it, even before anything has been
  // received.
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
}

Http2Session::~Http2Session() { nghttp2_session_del(session_); }

Result<void> Http2Session::receive(std::string_view bytes) {
  if (broken_) return Error("The HTTP/2 connection has failed.");
  // No callback pauses the library, so a result that is not negative means that all the bytes were
  // taken.
  const ssize_t taken =
      nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (taken < 0) {
    // Tell the peer why when the session can still speak, then stop reading.
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    broken_ = true;
    return Error("The HTTP/2 connection has failed.").caused_by(nghttp2_strerror(static_cast<int>(taken)));
  }
  return {};
}

std::string_view Http2Session::output() {
  pending_output_.clear();
  while (pending_output_.size() < kOutputBatch) {
    const uint8_t* data = nullptr;
    // The library's buffer is valid only until the next send call, so each piece is copied. The
    // size is tested before the append, so a batch can exceed kOutputBatch by part of its last
    // piece.
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length <= 0) {
      // Zero means that nothing is due now. Pieces gathered before a failure are still returned.
      if (length < 0) broken_ = true;
      break;
    }
    pending_output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  return pending_output_;
}

bool Http2Session::wants_read() const noexcept { return !broken_ && nghttp2_session_want_read(session_) != 0; }

void Http2Session::answer(std::int32_t stream_id, Stream& stream) {
  // Set first, so that a later frame ending the same stream cannot run the handler again.
  stream.answered = true;
  try {
    // An exception from the handler must not unwind through the C library, which is further up the
    // call stack here.
    stream.response = handler_(stream.request);
  } catch (...) {
    // The client sees only the 500; what went wrong shows in the log.
    log::error(log::Target::App, "Could not answer an HTTP/2 request.",
               {{"target", stream.request.target}, {"error", error_from_exception(std::current_exception()).display()}});
    stream.response = Http2Response{500, {}, std::string()};
  }
  Http2Response& response = stream.response;
  const std::string_view body = body_bytes(response.body);
  const bool head = stream.request.method == "HEAD";
  // These statuses carry no body, so neither body bytes nor an added content-length go out. HEAD
  // differs: it still gets the length of the body it leaves out.
  const bool bodiless_status = response.status < 200 || response.status == 204 || response.status == 304;

  // Names and values stay alive in these strings until the submission has
  // copied them.
  std::vector<std::string> texts;
  // Two strings per header, plus the pairs for status and length: 3 headers need at most 10.
  texts.reserve(2 * response.headers.size() + 4);
  texts.push_back(":status");
  texts.push_back(std::to_string(response.status));
  bool has_length = false;
  for (const auto& header : response.headers) {
    std::string name = lower_case(header.name);
    if (is_connection_specific(name)) continue;
    has_length = has_length || name == "content-length";
    texts.push_back(std::move(name));
    texts.push_back(header.value);
  }
  if (!has_length && !bodiless_status) {
    texts.push_back("content-length");
    texts.push_back(std::to_string(body.size()));
  }
  std::vector<nghttp2_nv> fields;
  fields.reserve(texts.size() / 2);
  // Pointers are taken only now that texts is complete, because moving a short string also moves
  // its characters.
  for (std::size_t i = 0; i < texts.size(); i += 2) fields.push_back(field(texts[i], texts[i + 1]));

  nghttp2_data_provider provider{};
  // The library keeps this pointer until the body is sent. Map entries do not move when other
  // streams are added, so it holds until the stream closes.
  provider.source.ptr = &stream;
  provider.read_callback = &Callbacks::read_body;
  // Without a provider the response HEADERS frame itself ends the stream, and no DATA frame
  // follows.
  const bool send_body = !head && !bodiless_status && !body.empty();
  if (nghttp2_submit_response(session_, stream_id, fields.data(), fields.size(), send_body ? &provider : nullptr) !=
      0) {
    // With no response queued the peer would wait on this stream, so it is reset instead.
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
}

}  // namespace tidewharf
