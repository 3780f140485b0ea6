/*
 * Follows WebSocket frame boundaries through a byte stream split at arbitrary points. Header bytes
 * and the payload still to skip are kept between calls, so each call must get the bytes that
 * directly follow the previous ones.
 */
#include "app/incoming_frames.hpp"

#include <algorithm>

namespace tidewharf {
namespace {

// The length of a frame header whose second byte is `second`.
std::size_t header_length(unsigned char second) noexcept {
  const unsigned char code = second & 0x7f;
  const std::size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
  // A second byte of 0xfe means code 126 with a mask: 2 + 2 + 4 = 8 bytes.
  return 2 + extended + ((second & 0x80) != 0 ? 4 : 0);
}

std::uint64_t payload_length(const std::array<unsigned char, 14>& header) noexcept {
  const unsigned char code = header[1] & 0x7f;
  const std::size_t extended = code == 126 ? 2 : code == 127 ? 8 : 0;
  if (extended == 0) return code;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | header[2 + i];
  return length;
}

}  // namespace

std::size_t IncomingFrames::pass(std::string_view bytes) noexcept {
  if (cut_) return 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (payload_left_ > 0) {
      const std::size_t skipped =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - at));
      at += skipped;
      payload_left_ -= skipped;
      continue;
    }
    // Checked only between frames, so the last allowed frame passes whole; whatever follows it is
    // held back.
    if (last_allowed_ && header_size_ == 0) {
      cut_ = true;
      return at;
    }
    header_[header_size_++] = static_cast<unsigned char>(bytes[at++]);
    if (header_size_ < 2 || header_size_ < header_length(header_[1])) continue;
    header_size_ = 0;
    payload_left_ = payload_length(header_);
    const unsigned char opcode = header_[0] & 0x0f;
    const bool final = (header_[0] & 0x80) != 0;
    // Control frames (opcodes 8 and up) may come between a message's frames
    // and are no part of it.
    if (opcode >= 8) continue;
    if (final) {
      // With a bound of 3, a third data frame passes, but unless it is final nothing after it
      // does.
      frames_ = 0;
    } else if (++frames_ >= most_frames_) {
      last_allowed_ = true;
    }
  }
  return at;
}

}  // namespace tidewharf
