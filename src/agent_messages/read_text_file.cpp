#include "agent_messages/read_text_file.hpp"

#include <algorithm>
#include <system_error>

#include "platform/read_only_file.hpp"
#include "runtime/limits.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {

std::optional<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit) {
  limit = std::min(limit, limit_bytes("file_text_bytes"));
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  // The path may have been replaced between the checks and the opening: the
  // open file itself must be a regular file too.
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) return std::nullopt;
  // One byte more than allowed tells a file that grew since it was measured.
  auto bytes = file->read_up_to(limit + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  if (bytes->find('\0') != std::string::npos || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace tidewharf
