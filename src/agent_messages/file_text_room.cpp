/*
 * Counts and reserves the bytes that file texts may occupy in a turn. A reservation adds its share
 * to the session's in-flight total when it is built and gives it back on release, so reservations
 * made later see less room. The session is held weakly, and a reservation doesn't keep it alive.
 */
#include "agent_messages/file_text_room.hpp"

#include <algorithm>
#include <utility>

#include "runtime/limits.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {

// Comparing before subtracting keeps the unsigned count from wrapping. After a refusal a smaller
// text may still fit.
bool FileTextBudget::take(std::size_t bytes) noexcept {
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

std::size_t held_file_text_bytes(const nlohmann::json& messages,
                                 const std::function<bool(std::size_t index, const nlohmann::json& message)>& counts) {
  std::size_t held = 0;
  if (!messages.is_array()) return held;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const nlohmann::json& message = messages[index];
    const nlohmann::json& changes = json_member(message, "changes");
    // `counts` is asked only about messages that have changes.
    if (!changes.is_array() || changes.empty() || !counts(index, message)) continue;
    for (const nlohmann::json& change : changes) {
      for (const char* key : {"before_text", "after_text", "patch"}) {
        const nlohmann::json& text = json_member(change, key);
        if (text.is_string()) held += text.get_ref<const std::string&>().size();
      }
    }
  }
  return held;
}

FileTextReservation::FileTextReservation(const std::shared_ptr<Session>& session, std::size_t turn_held,
                                         std::size_t most)
    : session_(session) {
  const std::size_t turn = limit_bytes("turn_file_text_bytes");
  // Each part is capped at the turn's limit, and so is the sum below, so the subtraction can't
  // wrap. With a limit of 100, 30 held and 50 in flight, 20 are left; with 70 held, none.
  // `session` must not be null.
  const std::size_t taken = std::min(turn_held, turn) + std::min(session->file_texts_in_flight, turn);
  const std::size_t turn_left = turn - std::min(taken, turn);
  bytes_ = std::min({most, limit_bytes("message_file_text_bytes"), turn_left});
  session->file_texts_in_flight += bytes_;
}

// Zeroing the source's bytes leaves the share with one owner, so it is given back once.
FileTextReservation::FileTextReservation(FileTextReservation&& other) noexcept
    : session_(std::move(other.session_)), bytes_(std::exchange(other.bytes_, 0)) {}

FileTextReservation& FileTextReservation::operator=(FileTextReservation&& other) noexcept {
  if (this != &other) {
    // The room held so far must go back before its size and session are overwritten.
    release();
    session_ = std::move(other.session_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

FileTextReservation::~FileTextReservation() { release(); }

void FileTextReservation::release() noexcept {
  // Does nothing once the session is gone; clearing both members makes a second call harmless.
  if (auto session = session_.lock()) session->file_texts_in_flight -= std::min(bytes_, session->file_texts_in_flight);
  session_.reset();
  bytes_ = 0;
}

}  // namespace tidewharf
