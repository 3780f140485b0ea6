/*
 * Gives tests a scratch directory whose files are written and read back byte for byte, in binary
 * mode both ways.
 */
#pragma once
// A temporary folder for one test, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temporary_directory.hpp"

namespace tidewharf::testing_support {

class TempFolder {
 public:
  const std::filesystem::path& root() const { return scratch_.path; }

  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    const auto path = root() / name;
    // Parents are made first, so a name may contain folders, as in "work/plain.txt".
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // A file that cannot be opened reads as an empty string, not as an error.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  TemporaryDirectory scratch_{"tidewharf-files"};
};

}  // namespace tidewharf::testing_support
