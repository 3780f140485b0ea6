#pragma once
// The memory a process has held at its peak, as the system counts it.

#include <cstddef>
#include <fstream>
#include <string>

namespace tidewharf::testing_support {

// The megabytes of memory the process has held at its peak.
inline std::size_t peak_megabytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace tidewharf::testing_support
