/*
 * Wraps a file descriptor in a move-only owner that reads metadata, seeks and reads bytes. Small
 * helpers hide the differences between the Windows and POSIX calls, and the class above them is
 * shared. The open functions make the descriptor, the object closes it, and -1 marks an object
 * that owns none. Reads continue from the descriptor's current position, which seek and earlier
 * reads move.
 */
#include "platform/read_only_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tidewharf::platform {
namespace {

// Reads errno, so it must be called before anything else can change it.
Error last_error() { return Error::from_code(std::error_code(errno, std::generic_category())); }

#if defined(_WIN32)
using Stat = struct _stat64;
int open_for_reading(const std::filesystem::path& path, bool /*without_waiting*/) {
  // _O_BINARY keeps the bytes as stored; text mode would turn CR LF into LF and the counts would
  // no longer match the file.
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}
int stat_descriptor(int fd, Stat* out) { return _fstat64(fd, out); }
long long seek_descriptor(int fd, std::uint64_t offset) {
  return _lseeki64(fd, static_cast<long long>(offset), SEEK_SET);
}
long long read_descriptor(int fd, char* data, std::size_t size) {
  // _read takes an unsigned count and returns an int, so one call asks for at most 0x40000000
  // bytes. append_up_to loops for the rest: 0x60000000 bytes take at least two calls.
  return _read(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
int close_descriptor(int fd) { return _close(fd); }
#else
using Stat = struct stat;
int open_for_reading(const std::filesystem::path& path, bool without_waiting) {
  // O_NONBLOCK lets the open of a FIFO return without a writer. O_CLOEXEC keeps the descriptor out
  // of programs started later.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (without_waiting ? O_NONBLOCK : 0));
}
int stat_descriptor(int fd, Stat* out) { return ::fstat(fd, out); }
long long seek_descriptor(int fd, std::uint64_t offset) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}
long long read_descriptor(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }
int close_descriptor(int fd) { return ::close(fd); }
#endif

}  // namespace

namespace {

Result<int> open_descriptor(const std::filesystem::path& path, bool without_waiting) {
  int descriptor;
  // A signal can interrupt an open that waits, which is no failure of the file, so it is tried
  // again.
  do {
    descriptor = open_for_reading(path, without_waiting);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return last_error();
  return descriptor;
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  auto descriptor = open_descriptor(path, false);
  if (!descriptor) return std::move(descriptor).error();
  return ReadOnlyFile(*descriptor);
}

Result<ReadOnlyFile> ReadOnlyFile::open_without_waiting(const std::filesystem::path& path) {
  auto descriptor = open_descriptor(path, true);
  if (!descriptor) return std::move(descriptor).error();
  return ReadOnlyFile(*descriptor);
}

Result<ReadOnlyFile> ReadOnlyFile::open_regular(const std::filesystem::path& path) {
  auto file = open_without_waiting(path);
  if (!file) return std::move(file).error();
  // The check is made on the open descriptor, not on the path, so the file examined is the one
  // later read. On failure the local object closes it.
  auto info = file->info();
  if (!info) return std::move(info).error();
  if (!info->is_regular) return Error(std::string(kNotRegularFile), ErrorKind::InvalidInput);
  return file;
}

// Leaving -1 in the source keeps its destructor from closing the descriptor that this object now
// owns.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor and then keep the
  // closed number.
  if (this != &other) {
    if (descriptor_ >= 0) close_descriptor(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (descriptor_ >= 0) close_descriptor(descriptor_);
}

Result<OpenFileInfo> ReadOnlyFile::info() const {
  Stat status{};
  if (stat_descriptor(descriptor_, &status) != 0) return last_error();
  OpenFileInfo info;
  info.is_directory = (status.st_mode & S_IFMT) == S_IFDIR;
  info.is_regular = (status.st_mode & S_IFMT) == S_IFREG;
  // An open descriptor stands for the link's target on this host, never the
  // link itself.
  info.is_link = false;
  info.size = static_cast<std::uint64_t>(status.st_size);
#if defined(_WIN32)
  if (status.st_mtime >= 0) info.modified_ms = static_cast<std::uint64_t>(status.st_mtime) * 1000;
#else
  // The result is unsigned, so a time before 1970 would wrap to a huge value and is left absent
  // instead. Otherwise 2 seconds and 345,678,901 nanoseconds give 2345.
  if (status.st_mtim.tv_sec >= 0) {
    info.modified_ms = static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 +
                       static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
  }
#endif
  return info;
}

Result<void> ReadOnlyFile::seek(std::uint64_t offset) {
  if (seek_descriptor(descriptor_, offset) < 0) return last_error();
  return {};
}

Result<std::string> ReadOnlyFile::read_up_to(std::size_t size) {
  std::string data;
  auto read = append_up_to(data, size);
  if (!read) return std::move(read).error();
  return data;
}

Result<std::size_t> ReadOnlyFile::append_up_to(std::string& data, std::size_t size) {
  const std::size_t start = data.size();
  // Grows the string to the full request so that reads go straight into it, then cuts it to what
  // arrived. With 10 bytes present, 100 asked for and 30 left in the file, it goes to 110 and ends
  // at 40.
  data.resize(start + size);
  std::size_t filled = 0;
  while (filled < size) {
    // One read may return less than asked before the end of the file, so the loop goes on until
    // the request is filled or a read gives 0.
    const long long count = read_descriptor(descriptor_, data.data() + start + filled, size - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      // Taken before the string is cut back, while errno still belongs to the read. Bytes from
      // earlier passes are dropped too, but the file position stays past them, so a retry needs a
      // seek first.
      Error error = last_error();
      data.resize(start);
      return error;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  data.resize(start + filled);
  return filled;
}

}  // namespace tidewharf::platform
