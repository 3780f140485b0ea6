#pragma once
// A fresh directory, under the system's temporary directory unless another
// parent is given, removed with everything in it when the test is done.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace tidewharf::testing_support {

struct TemporaryDirectory {
  std::filesystem::path path;

  explicit TemporaryDirectory(const std::string& prefix = "tidewharf-test",
                              const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    // Jobs on the blocking pool make them too.
    static std::atomic<int> next = 0;
    path = parent /
           (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
    std::filesystem::create_directories(path);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
};

}  // namespace tidewharf::testing_support
