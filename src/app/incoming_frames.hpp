#pragma once
// IncomingFrames: the frames of the WebSocket messages a browser sends, read
// off the bytes as they arrive, before the WebSocket parses them. Empty
// continuation frames make a message that never grows, so only a bound on
// its frames ends one that never finishes: the websocket_message_frames
// limit. Past it the stream is cut after the last frame the bound allows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidewharf {

class IncomingFrames {
 public:
  // A message may have at most `most_frames` data frames.
  explicit IncomingFrames(std::size_t most_frames) : most_frames_(most_frames) {}

  // Reads the frame headers in `bytes`, the next bytes of the stream, and
  // returns how many of them may go on: all, or those before the frame that
  // would pass the bound.
  std::size_t pass(std::string_view bytes) noexcept;
  // Whether the stream has been cut: nothing more may go on.
  bool cut() const noexcept { return cut_; }

  // What the WebSocket reads in place of the frame that was cut off: the
  // header of a masked continuation frame longer than any message may be, so
  // that it ends the message as too big (1009), as it does any other.
  static constexpr std::array<char, 14> kTooBig{
      '\x00', '\xff', '\x7f', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\0', '\0', '\0', '\0'};

 private:
  std::size_t most_frames_;
  // The header being read, and the payload bytes left of the frame.
  std::array<unsigned char, 14> header_{};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
  // Data frames of the message being read.
  std::size_t frames_ = 0;
  // The frame being read is the last one the bound allows before the message
  // ends; the stream is cut where it ends.
  bool last_allowed_ = false;
  bool cut_ = false;
};

}  // namespace tidewharf
