#include "agent_messages/message_images.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "agent_messages/local_image_reads.hpp"
#include "agent_messages/markdown_images.hpp"
#include "agent_messages/message_readers.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/base64.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn_task.hpp"
#include "runtime/utf8.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {

namespace {

using nlohmann::json;

bool has_prefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The file path a destination names, or none for one that is not a local
// path (remote, data, protocol-relative) or does not decode.
std::optional<std::string> local_path(std::string_view destination) {
  if (has_prefix(destination, "file://")) {
    if (!has_prefix(destination, "file:///")) return std::nullopt;
    destination.remove_prefix(7);
  }
  if (destination.find("://") != std::string_view::npos || has_prefix(destination, "data:") ||
      has_prefix(destination, "//"))
    return std::nullopt;
  std::string decoded;
  for (std::size_t i = 0; i < destination.size(); ++i) {
    const char c = destination[i];
    if (c == '%') {
      const int high = i + 1 < destination.size() ? hex_digit_value(destination[i + 1]) : -1;
      const int low = i + 2 < destination.size() ? hex_digit_value(destination[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '\\' && i + 1 < destination.size() && is_ascii_punctuation(destination[i + 1])) {
      decoded.push_back(destination[++i]);
    } else {
      decoded.push_back(c);
    }
  }
  // A NUL would end the path early at the system call, naming another file
  // than the one written.
  if (decoded.empty() || !is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

// The media type for the file name's extension, compared without case.
std::optional<std::string_view> media_type(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return "image/png";
  if (extension == "svg") return "image/svg+xml";
  return std::nullopt;
}

// A local picture, read or not.
struct ImageFile {
  std::optional<std::string> bytes;  // none when it was not read
  // No readable file is there: one may be written later (an answer often
  // names a picture before the command that makes it has run).
  bool missing = false;
};

// The bytes of a regular file of at most `limit` bytes. A FIFO, a device or
// a folder is refused before it is opened, and the open itself never waits,
// so a path swapped for a FIFO in between cannot hold a pool thread.
ImageFile read_image_file(const std::filesystem::path& path, std::uint64_t limit) {
  const ImageFile missing{std::nullopt, true};
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return missing;
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) return missing;
  const auto info = file->info();
  if (!info) return missing;
  if (info->size > limit) return {};
  // One byte more than measured tells a file that grew since; only what the
  // file holds is allocated.
  auto bytes = file->read_up_to(static_cast<std::size_t>(info->size) + 1);
  if (!bytes) return missing;
  if (bytes->size() > limit) return {};
  return {std::move(*bytes), false};
}

// What became of one reference.
struct Inlining {
  std::optional<std::string> url;  // the data URL that replaces it, if any
  bool file_missing = false;       // it names a local picture whose file is not there
};

// The data URL of the image that `destination` names, when it fits in
// `room` bytes, which it then takes from.
Inlining data_url(std::string_view destination, const std::filesystem::path& base, std::uint64_t& room) {
  const auto path = local_path(destination);
  if (!path) return {};
  const auto written = base / platform::path_from_text(*path);
  const auto canonical = platform::canonical_path(written);
  if (!canonical) return {std::nullopt, media_type(written).has_value()};
  const auto type = media_type(*canonical);
  if (!type) return {};
  std::string url = "data:" + std::string(*type) + ";base64,";
  if (room < url.size()) return {};
  // The largest file whose Base64 still fits; a larger one is not read.
  const std::uint64_t fitting = (room - url.size()) / 4 * 3;
  const ImageFile file =
      read_image_file(*canonical, std::min<std::uint64_t>(limit_bytes("markdown_image_bytes"), fitting));
  if (!file.bytes) return {std::nullopt, file.missing};
  url.reserve(url.size() + (file.bytes->size() + 2) / 3 * 4 + 1);
  append_base64(url, *file.bytes);
  room -= url.size();
  return {std::move(url), false};
}

// Equal as paths: separators repeated or trailing do not count.
bool same_path(const std::filesystem::path& left, const std::filesystem::path& right) {
  auto a = left.begin();
  auto b = right.begin();
  const auto skip_empty = [](auto& it, const auto& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(a, left.end());
    skip_empty(b, right.end());
    if (a == left.end() || b == right.end()) return a == left.end() && b == right.end();
    if (*a != *b) return false;
    ++a;
    ++b;
  }
}

// A message's text where the document holds it, with its thread's working
// directory.
struct PlacedText {
  const std::string* cwd = nullptr;
  std::size_t index = 0;
  const std::string* text = nullptr;
};

std::optional<PlacedText> find_text(const Session& session, const MessageKey& key) {
  const json& thread = json_member(json_member(session.document, "threads"), key.first);
  const json& cwd = json_member(thread, "cwd");
  const json& messages = json_member(thread, "messages");
  if (!cwd.is_string() || !messages.is_array()) return std::nullopt;
  const auto index = find_message_index(messages, key.second);
  if (!index) return std::nullopt;
  const json& text = json_member(messages[*index], "text");
  if (!text.is_string()) return std::nullopt;
  return PlacedText{&cwd.get_ref<const std::string&>(), *index, &text.get_ref<const std::string&>()};
}

void queue_for_embedding(EmbeddedImages& images, MessageKey key) {
  if (!images.queued.insert(key).second) return;
  images.waiting.push_back(std::move(key));
}

// A pass over a message holding `text`: it waits for its embedding unless
// it has been through one with this text that found every file it named, or
// it names no image at all.
void consider_message(EmbeddedImages& images, MessageKey key, const std::string& text) {
  if (images.current == key) {
    images.current_asked_again = true;
    return;
  }
  if (images.queued.contains(key)) return;
  const auto done = images.embedded.find(key);
  if (done != images.embedded.end() && done->second.text_size == text.size() && !done->second.awaits_files) return;
  if (text.find("![") == std::string::npos) {
    images.embedded.insert_or_assign(std::move(key), EmbeddedMessage{text.size()});
    return;
  }
  if (done != images.embedded.end()) images.embedded.erase(done);
  queue_for_embedding(images, std::move(key));
}

// What the blocking pool needs to embed one message: copies, since the
// document may change while it works.
struct Job {
  MessageKey key;
  std::string text;
  std::filesystem::path base;
  std::uint64_t room = 0;
};

// The next waiting message that still holds a text to scan, taken off the
// queue as the one being embedded; none once nothing waits.
std::optional<Job> take_next(Session& session) {
  EmbeddedImages& images = session.embedded_images;
  while (!images.waiting.empty()) {
    MessageKey key = std::move(images.waiting.front());
    images.waiting.pop_front();
    images.queued.erase(key);
    const auto place = find_text(session, key);
    if (!place) continue;
    const std::uint64_t room = thread_image_room(images, key.first);
    // With no room left every reference stays a link for good: nothing
    // to read, now or at a later pass.
    if (room == 0 || place->text->find("![") == std::string::npos) {
      images.embedded.insert_or_assign(std::move(key), EmbeddedMessage{place->text->size()});
      continue;
    }
    images.current = key;
    images.current_asked_again = false;
    return Job{std::move(key), *place->text, platform::path_from_text(*place->cwd), room};
  }
  return std::nullopt;
}

// Writes what the pool made of `job` when the message still holds the text
// it was given, in the same working directory.
void apply_embedding(Session& session, const Job& job, const std::string& original, EmbeddedText embedded,
                     bool asked_again) {
  EmbeddedImages& images = session.embedded_images;
  const auto place = find_text(session, job.key);
  if (!place || *place->text != original || !same_path(platform::path_from_text(*place->cwd), job.base)) {
    // Changed meanwhile: a pass that came since saw a text that still needs
    // its embedding; without one, the next pass takes it.
    if (place && asked_again) queue_for_embedding(images, job.key);
    return;
  }
  std::size_t size = original.size();
  if (embedded.text) {
    const std::size_t rewritten_size = embedded.text->size();
    std::vector<PatchOperation> operations;
    operations.push_back(replace_op(thread_pointer(job.key.first) + "/messages/" + std::to_string(place->index) + "/text",
                                    std::move(*embedded.text)));
    if (auto published = publish_patch(session, std::move(operations)); !published) {
      log::error(log::Target::Session, "Could not publish embedded images.", {{"error", published.error().display()}});
    } else {
      size = rewritten_size;
      images.added[job.key.first] += embedded.added;
    }
  }
  images.embedded.insert_or_assign(job.key, EmbeddedMessage{size, embedded.awaits_files});
}

}  // namespace

std::uint64_t thread_image_room(const EmbeddedImages& images, std::string_view thread_id) {
  const auto added = images.added.find(thread_id);
  return markdown_image_room(added == images.added.end() ? 0 : added->second);
}

EmbeddedText embed_markdown_images(std::string_view text, const std::filesystem::path& base, std::uint64_t room) {
  EmbeddedText embedded;
  struct Replacement {
    const MarkdownImage* image;
    std::string url;
  };
  const auto images = find_markdown_images(text);
  std::vector<Replacement> replacements;
  for (const auto& image : images) {
    // A reference is rewritten whole, with its alternative text and title:
    // those bytes are put in as well, and count.
    const std::uint64_t wrapping =
        image.by_reference ? image.alternative_text.size() + image.title.size() + (image.title.empty() ? 5 : 6) : 0;
    if (room < wrapping) continue;
    std::uint64_t url_room = room - wrapping;
    Inlining inlined = data_url(
        text.substr(image.destination_begin, image.destination_end - image.destination_begin), base, url_room);
    if (!inlined.url) {
      embedded.awaits_files = embedded.awaits_files || inlined.file_missing;
      continue;
    }
    embedded.added += room - url_room;
    room = url_room;
    replacements.push_back({&image, std::move(*inlined.url)});
  }
  if (replacements.empty()) return embedded;
  // Made at its final size: the data URLs, megabytes each, are copied once.
  std::size_t size = text.size();
  for (const auto& replacement : replacements) {
    const MarkdownImage& image = *replacement.image;
    size += replacement.url.size() - (image.end - image.begin);
    if (image.by_reference) size += image.alternative_text.size() + image.title.size() + 6;
  }
  std::string& rewritten = embedded.text.emplace();
  rewritten.reserve(size);
  std::size_t copied = 0;
  for (const auto& [image, url] : replacements) {
    rewritten.append(text.substr(copied, image->begin - copied));
    if (image->by_reference) {
      rewritten += "![";
      rewritten += image->alternative_text;
      rewritten += "](";
      rewritten += url;
      if (!image->title.empty()) {
        rewritten += ' ';
        rewritten += image->title;
      }
      rewritten += ')';
    } else {
      rewritten += url;
    }
    copied = image->end;
  }
  rewritten.append(text.substr(copied));
  return embedded;
}

Task<void> publish_embedded_images(std::weak_ptr<Session> handle) {
  // A task that ends before its queue does (the runtime stopping while the
  // pool works) leaves the next pass free to start another.
  struct Running {
    std::weak_ptr<Session> handle;
    bool over = false;
    void end(Session& session) {
      session.embedded_images.running = false;
      session.embedded_images.current.reset();
      over = true;
    }
    ~Running() {
      if (over) return;
      if (const auto session = handle.lock()) end(*session);
    }
  } running{handle};
  for (;;) {
    std::optional<Job> job;
    WorkOwner owner;
    {
      const auto session = handle.lock();
      if (!session) co_return;
      owner = session->work_owner;
      job = take_next(*session);
      if (!job) {
        running.end(*session);
        co_return;
      }
    }
    // The scan, the reads, the encoding and the rewriting all happen on the
    // pool: a long text or a large picture never holds the server's thread.
    // The text goes there and comes back, to be compared with what the
    // message holds by then.
    // Named, not built inside the awaited call: g++ 12 destroys such a
    // temporary twice.
    auto embed = [text = std::move(job->text), base = job->base, room = job->room]() mutable {
      EmbeddedText embedded = embed_markdown_images(text, base, room);
      return std::pair(std::move(text), std::move(embedded));
    };
    auto outcome = co_await run_blocking(std::move(embed), std::move(owner));
    const auto session = handle.lock();
    if (!session) co_return;
    const bool asked_again = std::exchange(session->embedded_images.current_asked_again, false);
    session->embedded_images.current.reset();
    if (!outcome) continue;
    apply_embedding(*session, *job, outcome->first, std::move(outcome->second), asked_again);
  }
}

Result<void> load_message_images(Session& session, std::string_view thread_id, const json& item) {
  if (auto requested = request_local_images(session, thread_id, item); !requested) return requested;
  const json& thread = json_member(json_member(session.document, "threads"), thread_id);
  const json& messages = json_member(thread, "messages");
  if (!json_member(thread, "cwd").is_string() || !messages.is_array()) return {};
  const json* item_id = nullptr;
  if (!item.is_null()) {
    item_id = find_member(item, "id");
    if (item_id == nullptr) return {};
  }
  EmbeddedImages& images = session.embedded_images;
  std::vector<std::string_view> held;
  held.reserve(messages.size());
  for (const json& message : messages) {
    const json& id = json_member(message, "id");
    if (id.is_string()) held.push_back(id.get_ref<const std::string&>());
    const json& text = json_member(message, "text");
    if (!id.is_string() || !text.is_string()) continue;
    if (item_id != nullptr && id != *item_id) continue;
    consider_message(images, MessageKey(std::string(thread_id), id.get<std::string>()), text.get_ref<const std::string&>());
  }
  std::sort(held.begin(), held.end());
  forget_departed_messages(images, thread_id, held);
  if (!images.running && !images.waiting.empty()) {
    images.running = true;
    spawn_task(publish_embedded_images(session.self_handle));
  }
  return {};
}

void note_embedded_messages(Session& session, const std::string& thread_id, std::uint64_t added) {
  EmbeddedImages& images = session.embedded_images;
  forget_thread_images(images, thread_id);
  if (added > 0) images.added[thread_id] = added;
  const json* messages = thread_messages(session, thread_id);
  if (messages == nullptr) return;
  for (const json& message : *messages) {
    const json& id = json_member(message, "id");
    const json& text = json_member(message, "text");
    if (!id.is_string() || !text.is_string()) continue;
    images.embedded.insert_or_assign(MessageKey(thread_id, id.get<std::string>()),
                                     EmbeddedMessage{text.get_ref<const std::string&>().size()});
  }
}

}  // namespace tidewharf
