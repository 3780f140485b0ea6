#include "platform/process_group.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>
#endif

namespace tidewharf::platform {

#if defined(_WIN32)

ProcessGroup::ProcessGroup(void* job)
    : job_(job, [](void* handle) {
        if (handle != nullptr) ::CloseHandle(handle);
      }) {}

ProcessGroup::operator bool() const noexcept { return job_ != nullptr; }

Result<void> end_process_group(const ProcessGroup& group) {
  if (!group) return {};
  if (::TerminateJobObject(group.job(), 1)) return {};
  const DWORD error = ::GetLastError();
  return Error::from_code(std::error_code(static_cast<int>(error), std::system_category()));
}

std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup& group) {
  if (!group) return std::nullopt;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(group.job(), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return std::nullopt;
  }
  // The job counts in units of 100 nanoseconds, its ended processes included.
  const auto hundreds = static_cast<std::uint64_t>(accounting.TotalUserTime.QuadPart) +
                        static_cast<std::uint64_t>(accounting.TotalKernelTime.QuadPart);
  return std::chrono::nanoseconds(hundreds * 100);
}

#else

ProcessGroup::operator bool() const noexcept { return id_ > 0; }

Result<void> end_process_group(const ProcessGroup& group) {
  if (!group) return {};
  if (::kill(-group.id(), SIGKILL) == 0 || errno == ESRCH) return {};
  return Error::from_code(std::error_code(errno, std::generic_category()));
}

#if defined(__linux__)

namespace {

// One process's line of /proc/<pid>/stat: its group and the clock ticks it
// and its collected children have used, or nothing for a line that does not
// read so (a process that ended while it was read).
struct StatLine {
  int group = 0;
  std::uint64_t ticks = 0;
};

std::optional<StatLine> read_stat_line(const char* pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The fields read come well within this; the rest of the line is not needed.
  char buffer[1024];
  const ssize_t count = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (count <= 0) return std::nullopt;
  std::string_view line(buffer, static_cast<std::size_t>(count));
  // The program's name may hold blanks and parentheses: the fields start after
  // its last closing parenthesis, with the state.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(name_end + 1);
  // Fields after the name, from 0: state, parent, group, ..., user time (11),
  // system time (12), children's user time (13), children's system time (14).
  StatLine parsed;
  for (int field = 0; field <= 14; ++field) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::size_t end = line.find(' ');
    const std::string_view text = line.substr(0, end);
    if (text.empty()) return std::nullopt;
    if (field == 2 || field >= 11) {
      std::int64_t value = 0;
      auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || stop != text.data() + text.size() || value < 0) return std::nullopt;
      if (field == 2) {
        parsed.group = static_cast<int>(value);
      } else {
        parsed.ticks += static_cast<std::uint64_t>(value);
      }
    }
    if (end == std::string_view::npos) {
      if (field < 14) return std::nullopt;
      break;
    }
    line.remove_prefix(end);
  }
  return parsed;
}

}  // namespace

std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup& group) {
  if (!group) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::uint64_t ticks = 0;
  while (const dirent* entry = ::readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto line = read_stat_line(entry->d_name);
    if (line && line->group == group.id()) ticks += line->ticks;
  }
  ::closedir(processes);
  return std::chrono::nanoseconds(ticks * (1'000'000'000 / static_cast<std::uint64_t>(ticks_per_second)));
}

#else

std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup&) { return std::nullopt; }

#endif
#endif

}  // namespace tidewharf::platform
