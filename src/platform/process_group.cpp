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
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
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

// The whole text of a small file of /proc, or nothing when it cannot be read
// (the process ended meanwhile).
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

std::optional<StatLine> read_stat_line(int pid) {
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  std::string_view line = *text;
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
    const std::string_view text_of_field = line.substr(0, end);
    if (text_of_field.empty()) return std::nullopt;
    if (field == 2 || field >= 11) {
      std::int64_t value = 0;
      auto [stop, error] =
          std::from_chars(text_of_field.data(), text_of_field.data() + text_of_field.size(), value);
      if (error != std::errc() || stop != text_of_field.data() + text_of_field.size() || value < 0) {
        return std::nullopt;
      }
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

// The ids in a text of whole numbers separated by blanks.
void append_ids(std::string_view text, std::vector<int>& ids) {
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos) return;
    text.remove_prefix(start);
    int id = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc()) return;
    ids.push_back(id);
    text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  }
}

// Whether the system lists the children of each thread (a kernel built
// without it does not).
bool system_lists_children() {
  static const bool lists = ::access("/proc/thread-self/children", F_OK) == 0;
  return lists;
}

// The children that the process's threads have started and not yet collected.
void append_children(int pid, std::vector<int>& children) {
  const std::string tasks_path = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = ::opendir(tasks_path.c_str());
  if (tasks == nullptr) return;  // ended meanwhile
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    if (auto text = read_proc_file(tasks_path + "/" + task->d_name + "/children")) append_ids(*text, children);
  }
  ::closedir(tasks);
}

// The processor ticks of the group's processes among the leader and its
// descendants.
std::uint64_t descendants_ticks(const ProcessGroup& group) {
  std::uint64_t ticks = 0;
  std::vector<int> pending{group.id()};
  std::unordered_set<int> seen;
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    const auto line = read_stat_line(pid);
    if (!line) continue;  // ended meanwhile
    if (line->group == group.id()) ticks += line->ticks;
    append_children(pid, pending);
  }
  return ticks;
}

// The same found by reading every process of the machine.
std::uint64_t all_processes_ticks(const ProcessGroup& group) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  std::uint64_t ticks = 0;
  while (const dirent* entry = ::readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const auto line = read_stat_line(std::atoi(entry->d_name));
    if (line && line->group == group.id()) ticks += line->ticks;
  }
  ::closedir(processes);
  return ticks;
}

}  // namespace

std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup& group) {
  if (!group) return std::nullopt;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return std::nullopt;
  // The group's processes are found from its leader down, through the
  // children each process's threads have started: reading them costs what
  // the agent's own processes are, however many the machine runs. A process
  // that left the group on purpose is passed by; one whose parent ended
  // before it, left to the system's care, is not found and counts no more.
  // Where the system does not list children, every process is read.
  const std::uint64_t ticks = system_lists_children() ? descendants_ticks(group) : all_processes_ticks(group);
  return std::chrono::nanoseconds(ticks * (1'000'000'000 / static_cast<std::uint64_t>(ticks_per_second)));
}

#else

std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup&) { return std::nullopt; }

#endif
#endif

}  // namespace tidewharf::platform
