#pragma once
// A temporary Claude Code store: CLAUDE_CONFIG_DIR points at a fresh
// directory for one test, with helpers that write projects and transcripts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::testing_support {

class ClaudeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.set("CLAUDE_CONFIG_DIR", root_.string());
  }

  std::filesystem::path projects() const { return root_ / "projects"; }

  std::filesystem::path project(const std::string& name) {
    auto path = projects() / name;
    std::filesystem::create_directories(path);
    return path;
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // One JSON record per line, each followed by a line feed.
  static std::filesystem::path write_transcript(const std::filesystem::path& path,
                                                const std::vector<nlohmann::json>& records) {
    std::string text;
    for (const auto& record : records) text += record.dump() + "\n";
    write_file(path, text);
    return path;
  }

  // Sets the modification time to `ms` milliseconds after (or before) 1970.
  static void set_modified(const std::filesystem::path& path, std::int64_t ms) {
    using namespace std::chrono;
    const auto system_time = system_clock::time_point(milliseconds(ms));
    std::filesystem::last_write_time(path, file_clock::from_sys(system_time));
  }

  TemporaryDirectory scratch_{"tidewharf-claude"};
  const std::filesystem::path root_ = scratch_.path;
  ScopedEnvironment environment_;
};

}  // namespace tidewharf::testing_support
