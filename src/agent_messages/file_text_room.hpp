#pragma once
// The room for the file texts that the server itself adds for agent
// messages: before-texts read from disk or rebuilt from a turn's patches,
// previews, and texts put on more than one change. One message may add
// message_file_text_bytes; one turn holds turn_file_text_bytes, counting what
// its messages hold and what is being read for other messages meanwhile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "session/session.hpp"

namespace tidewharf {

// What a job may still add, counted down.
class FileTextBudget {
 public:
  explicit FileTextBudget(std::size_t bytes) noexcept : left_(bytes) {}
  // Takes `bytes` when they fit; otherwise takes nothing and says so.
  bool take(std::size_t bytes) noexcept;
  std::size_t left() const noexcept { return left_; }

 private:
  std::size_t left_;
};

// The bytes of the file texts (before- and after-texts, patches) held by the
// changes of those of `messages` that `counts` picks by position and value:
// what the agent sent counts beside what the server added.
std::size_t held_file_text_bytes(const nlohmann::json& messages,
                                 const std::function<bool(std::size_t index, const nlohmann::json& message)>& counts);

// The room of one agent message, kept from before its files are read until
// its texts are in the document (or given up): messages handled side by side
// share a turn's room rather than each seeing all of it.
class FileTextReservation {
 public:
  FileTextReservation() = default;
  // `most`, at most the message's bound, or what is left of its turn's once
  // `turn_held` bytes and every other reservation of the session are
  // counted. Messages handled side by side each reserve while the others
  // hold theirs: a burst of them gets texts only while the turn has room.
  FileTextReservation(const std::shared_ptr<Session>& session, std::size_t turn_held,
                      std::size_t most = SIZE_MAX);
  FileTextReservation(FileTextReservation&& other) noexcept;
  FileTextReservation& operator=(FileTextReservation&& other) noexcept;
  FileTextReservation(const FileTextReservation&) = delete;
  FileTextReservation& operator=(const FileTextReservation&) = delete;
  ~FileTextReservation();

  std::size_t bytes() const noexcept { return bytes_; }
  FileTextBudget budget() const noexcept { return FileTextBudget(bytes_); }
  // The texts are in the document now, where they count, or were dropped.
  void release() noexcept;

 private:
  std::weak_ptr<Session> session_;
  std::size_t bytes_ = 0;
};

}  // namespace tidewharf
