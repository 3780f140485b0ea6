#include "app/read_file.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/send_reply.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/base64.hpp"
#include "runtime/limits.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;

// The lower-cased text after the last dot of the file name, unless that dot
// begins the name.
std::string extension_of(const fs::path& path) {
  // A name that is not valid Unicode has none.
  std::string name = platform::path_text(path.filename()).value_or("");
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension;
}

// Images by their extension alone; everything else by its content.
std::string_view media_type(const fs::path& path, std::string_view bytes) {
  static constexpr std::pair<std::string_view, std::string_view> kImages[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
      {"webp", "image/webp"}, {"svg", "image/svg+xml"}, {"avif", "image/avif"},
  };
  std::string extension = extension_of(path);
  for (const auto& [known, type] : kImages) {
    if (extension == known) return type;
  }
  if (bytes.find('\0') != std::string_view::npos || !is_valid_utf8(bytes)) return "application/octet-stream";
  return "text/plain;charset=utf-8";
}

// The limit is named in decimal units, as the browser client names its own
// ("10 MB"): in the largest that holds it whole.
Error file_too_large() {
  const std::size_t bound = limit_bytes("read_file_bytes");
  const std::string named = bound % 1'000'000 == 0 ? std::to_string(bound / 1'000'000) + " MB"
                            : bound % 1'000 == 0   ? std::to_string(bound / 1'000) + " kB"
                                                   : std::to_string(bound) + " B";
  return Error("The file exceeds the " + named + " limit.");
}

// Reads at most one byte past the limit, so a file that grew after its size
// was checked is still caught. The path was a regular file when it was
// looked at, but may have been swapped for a FIFO since: it is opened
// without waiting and checked again on the open file.
Result<std::string> read_at_most_limit(const fs::path& path, std::uintmax_t expected_size) {
  auto name = platform::path_text(path);
  if (!name) return Error("Could not open the file.").caused_by("The file's name is not valid Unicode.");
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) {
    if (file.error().kind() == ErrorKind::InvalidInput) return Error(std::string(platform::kNotRegularFile));
    return Error("Could not open the file.").caused_by(std::move(file).error());
  }

  const std::size_t limit = limit_bytes("read_file_bytes");
  const std::size_t maximum = limit + 1;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(expected_size, limit)) + 1);
  while (bytes.size() < maximum) {
    const std::size_t wanted = std::min(maximum - bytes.size(), std::max<std::size_t>(bytes.size(), 64 * 1024));
    auto count = file->append_up_to(bytes, wanted);
    if (!count) return Error("Could not read the file.").caused_by(std::move(count).error());
    if (*count < wanted) break;
  }
  return bytes;
}

Result<nlohmann::json> read_file_reply(const PreparedRead& read) {
  if (!read.working_directory) return Error("The thread's working directory is unavailable.");
  // An absolute path replaces the working directory.
  fs::path joined = platform::path_from_text(*read.working_directory) / platform::path_from_text(read.path);

  // A name with a zero byte would be cut short by the system and name
  // another file.
  if (joined.native().find(fs::path::value_type{}) != fs::path::string_type::npos) {
    return Error("Could not find the file.")
        .caused_by(Error::from_code(std::make_error_code(std::errc::invalid_argument)));
  }
  auto canonical = platform::canonical_path(joined);
  if (!canonical) return Error("Could not find the file.").caused_by(std::move(canonical).error());

  std::error_code error;
  auto status = fs::symlink_status(*canonical, error);
  if (error) return Error::from_code(error);
  // Besides directories and links, pipes and devices are refused: reading a
  // pipe could wait forever.
  if (!fs::is_regular_file(status)) return Error(std::string(platform::kNotRegularFile));
  auto size = fs::file_size(*canonical, error);
  if (error) return Error::from_code(error);
  if (size > limit_bytes("read_file_bytes")) return file_too_large();

  auto bytes = read_at_most_limit(*canonical, size);
  if (!bytes) return std::move(bytes).error();
  if (bytes->size() > limit_bytes("read_file_bytes")) return file_too_large();

  return nlohmann::json{{"data_base64", encode_base64(*bytes)},
                        {"mime_type", media_type(*canonical, *bytes)}};
}

}  // namespace

Task<void> read_file(PreparedRead read, RequestId id, ClientConnection connection) {
  // Whatever the job ends with, even a path conversion that throws on a
  // name the platform cannot represent, the browser gets its one reply. The
  // job writes the reply's text too: the Base64 of ten megabytes takes a
  // while to write out.
  auto job = [read = std::move(read), id] {
    auto reply = read_file_reply(read);
    if (!reply) return reply_text(id, RpcError{-32000, reply.error().display()});
    return reply_text(id, std::move(*reply));
  };
  // The connection's own work: a flood of reads waits behind itself, and
  // what has not started when the browser leaves never starts.
  auto text = co_await run_blocking(std::move(job), connection.load().owner);
  if (!text) {
    send_reply(connection, id, RpcError{-32000, text.error().display()});
  } else {
    connection.send_requested(std::move(*text));
  }
}

}  // namespace tidewharf
