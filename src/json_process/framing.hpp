#pragma once
// The byte format of agent messages on the child's standard streams: one
// JSON text per line, or a Content-Length header block before each text.

#include <boost/asio/readable_pipe.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_process/process_protocol.hpp"
#include "runtime/asio.hpp"
#include "runtime/json_text.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// One read takes up to this much of the agent's output: a streaming agent
// writes faster than lines can be handled one read at a time, and each read
// is a system call and a wake-up of the reader.
inline constexpr std::size_t kFrameReadSize = 64 * 1024;
// No agent message comes near the agent_line_bytes limit; a larger one is a
// broken or hostile agent, and buffering it would only exhaust memory.

struct Frame {
  enum class Kind { Message, End, Failure };
  Kind kind = Kind::End;
  // A message's text (for line framing with its line break); valid until the
  // next call of FrameReader::fill. Checked to be UTF-8 unless it is
  // the long_text_bytes limit or longer: the reader has check_frame_text tell on the
  // blocking pool.
  std::string_view text;
  std::optional<Error> error;
};

// The failure of a message text that is not valid UTF-8; none for one that is.
std::optional<Error> check_frame_text(std::string_view text);

// Cuts framed messages out of the agent's standard output. Reading (fill)
// and taking (take) are separate so that a cancelled or abandoned read never
// loses bytes: everything read stays in the buffer until a frame is taken.
class FrameReader {
 public:
  FrameReader(asio::readable_pipe pipe, ProcessProtocol protocol);

  // The next complete frame if the buffer holds one (or the end of the
  // output, or a failure); nullopt when more bytes are needed.
  std::optional<Frame> take();

  // Reads once from the pipe into the buffer. Cancellable.
  Task<void> fill();

  // take() and fill() until a frame is complete.
  Task<Frame> read_frame();

  // The text of the message frame just taken, as a string of its own that
  // stays valid across fill(). The frame takes the buffer itself, whatever
  // was read after it moving to a new one, so a long line is never copied
  // nor held twice.
  std::string own_text(const Frame& frame);

 private:
  std::optional<Frame> take_line();
  std::optional<Frame> take_content_length();
  std::optional<Frame> fail(Error error);
  void compact();

  asio::readable_pipe pipe_;
  ProcessProtocol protocol_;
  std::string buffer_;
  std::size_t begin_ = 0;  // start of the frame being read
  std::size_t scan_ = 0;   // where the search for the next line feed resumes
  bool ended_ = false;
  std::optional<Error> read_error_;
  // Header framing: the block read so far.
  bool header_started_ = false;
  std::optional<std::uint64_t> content_length_;
  std::optional<std::size_t> body_start_;
};

// One message as it is written to the agent: compact JSON with sorted keys,
// followed by a line feed or preceded by its Content-Length header.
std::string frame_message(const nlohmann::json& message, ProcessProtocol protocol);

}  // namespace tidewharf
