/*
 * Splits the agent's output into frames and puts outgoing messages into the same format.
 * FrameReader gathers bytes in one buffer: fill appends to it, and take cuts out the next frame by
 * moving begin_ forward without erasing anything. The taken bytes go at a later fill or in
 * own_text, which is why a frame's view does not outlast them. End of output and read errors are
 * only noted by fill and are reported by take once the frames already complete in the buffer have
 * been handed out.
 */
#include "json_process/framing.hpp"

#include <boost/system/system_error.hpp>
#include <charconv>

#include "json_process/unicode_space.hpp"
#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {
namespace {

Error invalid_utf8() { return Error("stream did not contain valid UTF-8", ErrorKind::InvalidData); }

Error oversized() {
  return Error("The process sent a message larger than " + size_text(limit_bytes("agent_line_bytes")) + ".",
               ErrorKind::InvalidData);
}

// Folds only the ASCII capitals, so "CONTENT-LENGTH" matches whatever the locale is.
bool is_content_length_name(std::string_view name) noexcept {
  constexpr std::string_view expected = "content-length";
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

Result<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.empty()) return Error("The process sent an invalid Content-Length.");
  // from_chars stops at the first character that is not a digit and would read "12x" as 12, so the
  // whole value is checked first.
  for (char c : value) {
    if (c < '0' || c > '9') return Error("The process sent an invalid Content-Length.");
  }
  std::uint64_t length = 0;
  auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), length);
  // With digits only, overflow is the one failure left; 18446744073709551616 is the smallest
  // number that causes it.
  if (code == std::errc::result_out_of_range) {
    return Error("The process sent an invalid Content-Length.")
        .caused_by(std::string("number too large to fit in target type"));
  }
  return length;
}

}  // namespace

std::optional<Error> check_frame_text(std::string_view text) {
  if (is_valid_utf8(text)) return std::nullopt;
  return invalid_utf8();
}

FrameReader::FrameReader(asio::readable_pipe pipe, ProcessProtocol protocol)
    : pipe_(std::move(pipe)), protocol_(protocol) {}

std::optional<Frame> FrameReader::take() {
  return uses_line_framing(protocol_) ? take_line() : take_content_length();
}

std::optional<Frame> FrameReader::fail(Error error) {
  Frame frame;
  frame.kind = Frame::Kind::Failure;
  frame.error.emplace(std::move(error));
  return frame;
}

std::optional<Frame> FrameReader::take_line() {
  std::string_view buffered(buffer_);
  std::size_t line_feed = buffered.find('\n', scan_);
  // Once the output has ended, a last line without a line feed counts as a message too: "a\nb"
  // gives "a\n", then "b", then the end.
  if (line_feed != std::string_view::npos || (ended_ && begin_ < buffer_.size())) {
    std::size_t end = line_feed != std::string_view::npos ? line_feed + 1 : buffer_.size();
    std::string_view line = buffered.substr(begin_, end - begin_);
    // Moves past the line before its text is checked, so an invalid line is reported once and the
    // next call starts after it.
    begin_ = scan_ = end;
    if (line.size() < limit_bytes("long_text_bytes") && !is_valid_utf8(line)) return fail(invalid_utf8());
    return Frame{Frame::Kind::Message, line, std::nullopt};
  }
  // No line feed lies before this point, so the next search looks only at new bytes and a long
  // line is not scanned again after each read.
  scan_ = buffer_.size();
  if (buffer_.size() - begin_ > limit_bytes("agent_line_bytes")) return fail(oversized());
  // Comes after the search, so lines that arrived whole before the error are still delivered. The
  // error stays set, and later calls report it again.
  if (read_error_) return fail(*read_error_);
  if (ended_) return Frame{};
  return std::nullopt;
}

std::optional<Frame> FrameReader::take_content_length() {
  std::string_view buffered(buffer_);
  // The header state lives in members, so a call that ran out of bytes is resumed by the next one.
  // With body_start_ set the header is complete and the loop is skipped.
  while (!body_start_) {
    std::size_t line_feed = buffered.find('\n', scan_);
    if (line_feed == std::string_view::npos) {
      scan_ = buffer_.size();
      if (buffer_.size() - begin_ > limit_bytes("agent_line_bytes")) return fail(oversized());
      if (read_error_) return fail(*read_error_);
      if (!ended_) return std::nullopt;
      // The output can end in three ways here: inside a header line, between two messages, which
      // is the regular end, or after some complete header lines.
      if (scan_ > begin_) return fail(Error("The process sent an incomplete message header."));
      if (!header_started_) return Frame{};
      return fail(Error("The process closed during a message header."));
    }
    std::string_view line = buffered.substr(begin_, line_feed + 1 - begin_);
    // Each header line counts as taken at once, and what matters of it is kept in content_length_,
    // so its bytes may be dropped before the body arrives.
    begin_ = scan_ = line_feed + 1;
    header_started_ = true;
    if (!is_valid_utf8(line)) return fail(invalid_utf8());
    // The line includes its line feed, so the carriage return must be the last but one character.
    // A line of just these two ends the header block.
    if (line.size() < 2 || line[line.size() - 2] != '\r') {
      return fail(Error("The process sent an incomplete message header."));
    }
    if (line.size() == 2) {
      if (!content_length_) return fail(Error("The process sent a message without Content-Length."));
      if (*content_length_ == 0) return fail(Error("The process sent an empty message."));
      // Checked on the announced length, before any wait for the body, so an oversized message is
      // refused without being buffered.
      if (*content_length_ > limit_bytes("agent_line_bytes")) return fail(oversized());
      body_start_ = begin_;
      break;
    }
    std::string_view header = line.substr(0, line.size() - 2);
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) {
      return fail(Error("The process sent an invalid message header."));
    }
    // Other headers are skipped, but they must still contain a colon and be valid UTF-8.
    if (!is_content_length_name(header.substr(0, colon))) continue;
    if (content_length_) return fail(Error("The process sent duplicate Content-Length headers."));
    auto length = parse_content_length(header.substr(colon + 1));
    if (!length) return fail(std::move(length).error());
    content_length_ = *length;
  }
  std::size_t length = static_cast<std::size_t>(*content_length_);
  if (buffer_.size() - *body_start_ < length) {
    if (read_error_) return fail(*read_error_);
    if (!ended_) return std::nullopt;
    // Bytes that are not text say more about the agent than a short body
    // does, so they are named first.
    if (!is_valid_utf8(buffered.substr(*body_start_))) return fail(invalid_utf8());
    return fail(Error("The process closed during a message body."));
  }
  std::string_view body = buffered.substr(*body_start_, length);
  // For "Content-Length: 2\r\n\r\n{}" at the start of the buffer, the first line takes 19 bytes
  // and the empty one 2, so the body starts at 21 and begin_ becomes 23.
  begin_ = scan_ = *body_start_ + length;
  // The header state is cleared before the UTF-8 check, so the next call starts on a new header
  // even when this body is refused.
  header_started_ = false;
  content_length_.reset();
  body_start_.reset();
  if (body.size() < limit_bytes("long_text_bytes") && !is_valid_utf8(body)) return fail(invalid_utf8());
  return Frame{Frame::Kind::Message, body, std::nullopt};
}

void FrameReader::compact() {
  if (begin_ == 0) return;
  // Keep what a frame in progress has gathered; drop what was taken. Moving
  // only once the taken part dominates keeps the copying linear.
  if (begin_ < buffer_.size() && begin_ < buffer_.size() / 2 && begin_ < 65536) return;
  // The other offsets count from the start of the buffer and must shift along: with begin_ at
  // 70000 and scan_ at 70500, scan_ becomes 500.
  buffer_.erase(0, begin_);
  scan_ -= begin_;
  if (body_start_) *body_start_ -= begin_;
  begin_ = 0;
}

std::string FrameReader::own_text(const Frame& frame) {
  const std::size_t offset = static_cast<std::size_t>(frame.text.data() - buffer_.data());
  const std::size_t end = offset + frame.text.size();
  // A text that does not lie within the taken part of the buffer is copied, since giving the
  // buffer away would not be right for it.
  if (offset > buffer_.size() || end > begin_) return std::string(frame.text);
  // The frame keeps the buffer, and what was read after it moves to a buffer
  // of its own: the bytes read past one frame are at most a read's worth.
  // Copying a long frame instead would write memory that was never written,
  // on the server's thread, and a first write costs a page fault per page.
  std::string rest(std::string_view(buffer_).substr(begin_));
  std::string owned = std::move(buffer_);
  // The end is cut first, while offset and end still count from the buffer's start. With 100 bytes
  // read and a frame from 10 to 60, the frame keeps 50 bytes and the other 40 are in rest.
  owned.resize(end);
  owned.erase(0, offset);
  buffer_ = std::move(rest);
  scan_ -= begin_;
  if (body_start_) *body_start_ -= begin_;
  begin_ = 0;
  return owned;
}

Task<void> FrameReader::fill() {
  // Nothing more can come after an end or an error; take reports either from these members.
  if (ended_ || read_error_) co_return;
  compact();
  std::size_t old_size = buffer_.size();
  if (old_size + kFrameReadSize > buffer_.capacity() && buffer_.capacity() >= limit_bytes("long_text_bytes")) {
    // A long message in the making: the larger buffer is allocated and
    // touched on the blocking pool, so that here its bytes are only moved
    // into memory already in place.
    auto grow = [capacity = 2 * buffer_.capacity()] {
      std::string room;
      room.resize(capacity);
      room.clear();
      return room;
    };
    auto grown = co_await run_blocking(std::move(grow));
    // If the pool gave no string, the resize below enlarges the buffer on this thread instead.
    if (grown) {
      grown->append(buffer_);
      buffer_.swap(*grown);
    }
  }
  buffer_.resize(old_size + kFrameReadSize);
  auto [code, count] = co_await pipe_.async_read_some(
      asio::buffer(buffer_.data() + old_size, kFrameReadSize), asio::as_tuple(use_awaitable));
  // Cut back before the code is examined, so a failed or cancelled read leaves no filler bytes
  // behind and what did arrive is kept.
  buffer_.resize(old_size + count);
  if (code == asio::error::eof) {
    ended_ = true;
  } else if (code == asio::error::operation_aborted) {
    throw boost::system::system_error(code);
  } else if (code) {
    read_error_ = Error::from_code(code);
  }
}

Task<Frame> FrameReader::read_frame() {
  for (;;) {
    if (auto frame = take()) co_return *frame;
    co_await fill();
  }
}

std::string frame_message(const nlohmann::json& message, ProcessProtocol protocol) {
  // Text that is not valid UTF-8 is replaced rather than thrown on: the
  // agent must still get a well-formed message.
  std::string body = json_text(message);
  if (uses_line_framing(protocol)) {
    body.push_back('\n');
    return body;
  }
  // The length counts the bytes of the body alone, without the header: a body of {} is announced
  // as 2.
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  framed += body;
  return framed;
}

}  // namespace tidewharf
