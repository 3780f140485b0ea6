#pragma once
// A file opened for reading, with its metadata, seeking and plain reads.
// Every call blocks; callers run them on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace tidewharf::platform {

inline constexpr std::string_view kNotRegularFile = "The path does not identify a regular file.";

struct OpenFileInfo {
  bool is_directory = false;
  bool is_regular = false;
  bool is_link = false;
  std::uint64_t size = 0;
  // Whole milliseconds since 1970-01-01 UTC of the last modification;
  // absent for earlier times.
  std::optional<std::uint64_t> modified_ms;
};

class ReadOnlyFile {
 public:
  // A missing file fails with an error of kind NotFound.
  static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  // The same, but opening a FIFO or a device never waits for a peer: callers
  // that only want regular files check `info().is_regular` afterwards.
  static Result<ReadOnlyFile> open_without_waiting(const std::filesystem::path& path);
  // Opens without waiting and keeps the file only when what was opened is a
  // regular file: a FIFO, a device or a directory (even one swapped in after
  // the caller looked at the path) fails with kNotRegularFile, of kind
  // InvalidInput. A missing file fails with an error of kind NotFound.
  static Result<ReadOnlyFile> open_regular(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  Result<OpenFileInfo> info() const;
  Result<void> seek(std::uint64_t offset);
  // Up to `size` bytes; fewer only at the end of the file.
  Result<std::string> read_up_to(std::size_t size);
  // The same, appended to `data` (which keeps its bytes on failure): a
  // reader that gathers long lines copies each byte once. Gives the count.
  Result<std::size_t> append_up_to(std::string& data, std::size_t size);

 private:
  explicit ReadOnlyFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

}  // namespace tidewharf::platform
