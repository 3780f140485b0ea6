#include "agent_messages/message_images.hpp"

#include <algorithm>
#include <optional>

#include "agent_messages/local_image_reads.hpp"
#include "agent_messages/markdown_images.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/base64.hpp"
#include "runtime/log.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/spawn_task.hpp"
#include "runtime/utf8.hpp"
#include "session/publish_patch.hpp"
#include "session/thread.hpp"

namespace tidewharf {

namespace {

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

// The bytes of a regular file of at most `limit` bytes. A FIFO, a device or
// a folder is refused before it is opened, and the open itself never waits,
// so a path swapped for a FIFO in between cannot hold a pool thread.
std::optional<std::string> read_image_file(const std::filesystem::path& path, std::uint64_t limit) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) return std::nullopt;
  const auto info = file->info();
  if (!info || info->size > limit) return std::nullopt;
  // One byte more than measured tells a file that grew since; only what the
  // file holds is allocated.
  auto bytes = file->read_up_to(static_cast<std::size_t>(info->size) + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(*bytes);
}

// The data URL of the image that `destination` names, when its file fits in
// `budget` bytes, which it then takes from.
Task<std::optional<std::string>> data_url(std::string_view destination, const std::filesystem::path& base,
                                          std::uint64_t& budget) {
  const auto path = local_path(destination);
  if (!path) co_return std::nullopt;
  const std::filesystem::path joined = base / platform::path_from_text(*path);
  auto canonicalizing = run_blocking([joined] { return platform::canonical_path(joined); });
  auto canonical = co_await std::move(canonicalizing);
  if (!canonical) co_return std::nullopt;
  const auto type = media_type(*canonical);
  if (!type) co_return std::nullopt;
  const std::uint64_t limit = std::min(kMarkdownImageLimit, budget);
  auto reading = run_blocking([file = *canonical, limit] { return read_image_file(file, limit); });
  auto bytes = co_await std::move(reading);
  if (!bytes || !*bytes) co_return std::nullopt;
  budget -= (*bytes)->size();
  co_return "data:" + std::string(*type) + ";base64," + encode_base64(**bytes);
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

}  // namespace

Task<std::string> embed_markdown_images(std::string text, std::filesystem::path base) {
  const auto images = find_markdown_images(text);
  if (images.empty()) co_return text;
  std::string result;
  std::size_t copied = 0;
  // One message embeds at most this many bytes of files, however many
  // references it makes: the references past it stay as written.
  std::uint64_t budget = kMarkdownImagesTotalLimit;
  for (const auto& image : images) {
    const std::string_view destination =
        std::string_view(text).substr(image.destination_begin, image.destination_end - image.destination_begin);
    auto url = co_await data_url(destination, base, budget);
    if (!url) continue;
    result.append(text, copied, image.begin - copied);
    if (image.by_reference) {
      result += "![" + image.alternative_text + "](" + *url;
      if (!image.title.empty()) result += " " + image.title;
      result += ")";
    } else {
      result += *url;
    }
    copied = image.end;
  }
  if (copied == 0) co_return text;
  result.append(text, copied, std::string::npos);
  co_return result;
}

Task<void> publish_embedded_images(std::weak_ptr<Session> session_handle, std::string thread_id,
                                   std::filesystem::path working_directory,
                                   std::vector<std::pair<std::string, std::string>> texts) {
  for (const auto& [message_id, text] : texts) {
    std::string rewritten = co_await embed_markdown_images(text, working_directory);
    if (rewritten == text) continue;
    const auto session = session_handle.lock();
    if (!session) co_return;
    const auto threads = session->document.find("threads");
    if (threads == session->document.end() || !threads->is_object()) continue;
    const auto thread = threads->find(thread_id);
    if (thread == threads->end() || !thread->is_object()) continue;
    const auto cwd = thread->find("cwd");
    if (cwd == thread->end() || !cwd->is_string() ||
        !same_path(platform::path_from_text(cwd->get_ref<const std::string&>()), working_directory))
      continue;
    const auto messages = thread->find("messages");
    if (messages == thread->end() || !messages->is_array()) continue;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < messages->size(); ++i) {
      const auto& message = (*messages)[i];
      if (!message.is_object()) continue;
      const auto id = message.find("id");
      const auto current = message.find("text");
      if (id != message.end() && id->is_string() && id->get_ref<const std::string&>() == message_id &&
          current != message.end() && current->is_string() && current->get_ref<const std::string&>() == text) {
        index = i;
        break;
      }
    }
    if (!index) continue;
    std::vector<PatchOperation> operations;
    operations.push_back(replace_op(thread_pointer(thread_id) + "/messages/" + std::to_string(*index) + "/text",
                                    std::move(rewritten)));
    if (auto published = publish_patch(*session, std::move(operations)); !published) {
      log::error(log::Target::Session, "Could not publish embedded images.", {{"error", published.error().display()}});
    }
  }
}

Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item) {
  if (auto requested = request_local_images(session, thread_id, item); !requested) return requested;
  const auto threads = session.document.find("threads");
  if (threads == session.document.end() || !threads->is_object()) return {};
  const auto thread = threads->find(std::string(thread_id));
  if (thread == threads->end() || !thread->is_object()) return {};
  const auto cwd = thread->find("cwd");
  if (cwd == thread->end() || !cwd->is_string()) return {};
  const auto messages = thread->find("messages");
  if (messages == thread->end() || !messages->is_array()) return {};
  const nlohmann::json* item_id = nullptr;
  if (!item.is_null()) {
    const auto found = item.is_object() ? item.find("id") : item.end();
    if (found == item.end()) return {};
    item_id = &*found;
  }
  std::vector<std::pair<std::string, std::string>> texts;
  for (const auto& message : *messages) {
    if (!message.is_object()) continue;
    const auto id = message.find("id");
    const auto text = message.find("text");
    if (id == message.end() || !id->is_string() || text == message.end() || !text->is_string()) continue;
    if (item_id != nullptr && *id != *item_id) continue;
    const auto& body = text->get_ref<const std::string&>();
    if (body.find("![") == std::string::npos) continue;
    texts.emplace_back(id->get<std::string>(), body);
  }
  if (texts.empty()) return {};
  spawn_task(publish_embedded_images(session.self_handle, std::string(thread_id),
                                     platform::path_from_text(cwd->get_ref<const std::string&>()), std::move(texts)));
  return {};
}

}  // namespace tidewharf
