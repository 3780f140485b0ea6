#pragma once
// Local images that messages reference, inlined as data URLs so that the
// browser needs no file access.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/limits.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The length of the data URL of a file of `size` bytes with the longest
// media type that is inlined.
constexpr std::uint64_t largest_data_url_size(std::uint64_t size) {
  return std::string_view("data:image/svg+xml;base64,").size() + 4 * ((size + 2) / 3);
}

// The largest image file that is inlined is the markdown_image_bytes limit.
// The texts of one thread gain at most the markdown_images_thread_bytes limit
// of data URLs, all its messages and all passes together, with the local
// pictures of its user messages that Codex reads for it: room for two of the
// largest images. A picture past it stays a link (or, read by Codex, without
// its source). Each pass had a total of its own once, and every turn's end
// embedded the references the last one had left, so a few words naming one
// picture again and again grew the document without end.
static_assert(program_limit("markdown_images_thread_bytes") ==
              2 * largest_data_url_size(program_limit("markdown_image_bytes")));

// The room left in a thread whose texts gained `added` bytes.
inline std::uint64_t markdown_image_room(std::uint64_t added) {
  const std::uint64_t limit = limit_bytes("markdown_images_thread_bytes");
  return added < limit ? limit - added : 0;
}

// The room left in the thread `thread_id`, all it gained so far counted.
std::uint64_t thread_image_room(const EmbeddedImages& images, std::string_view thread_id);

struct EmbeddedText {
  std::optional<std::string> text;  // the rewritten text; none when every reference stayed as written
  std::uint64_t added = 0;          // the bytes put in: data URLs, and a reference's own text around one
  // A reference to a local PNG or SVG file stayed as written because the
  // file was not there: a later pass may find it.
  bool awaits_files = false;
};

// `text` with its Markdown references to local PNG and SVG files as data
// URLs, relative paths taken from `base`, putting in at most `room` bytes
// of data URLs. It reads the files, scans and rewrites a text that may be
// long, so it runs on the blocking pool. Never fails: a reference that
// cannot be inlined, or that would not fit in the room left, stays as
// written.
EmbeddedText embed_markdown_images(std::string_view text, const std::filesystem::path& base, std::uint64_t room);

// After a thread's messages changed: requests a Codex item's local images
// (`item` null for none) and queues the thread's messages (only the item's
// when one is given) whose Markdown images were not embedded yet, or named a
// picture whose file was not there at the last pass, starting the task that
// embeds them when it is not running.
Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item);

// The task that embeds the queued messages, one at a time. It replaces a
// message's text when it changed and the message still holds the text that
// was rewritten, in the same working directory. It ends once nothing waits,
// or once the session is gone.
Task<void> publish_embedded_images(std::weak_ptr<Session> session);

// The thread's messages were replaced by ones whose images were embedded
// already (a saved conversation, loaded), which put in `added` bytes: they
// count as embedded, and against the thread's limit.
void note_embedded_messages(Session& session, const std::string& thread_id, std::uint64_t added);

}  // namespace tidewharf
