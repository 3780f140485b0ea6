#pragma once
// What the fuzz harnesses share: a runtime that lives for the whole run, a
// private scratch directory standing in for the user's home, and a check
// that stops the run with a message when an invariant breaks.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "runtime/runtime.hpp"

namespace tidewharf::fuzzing {

// One runtime for the whole run: every input's tasks run on it.
inline Runtime& runtime() {
  static Runtime instance;
  return instance;
}

// Runs every task that is ready, without waiting for timers or processes.
inline void run_ready_tasks() {
  auto& context = runtime().context();
  context.restart();
  context.poll();
}

// A fresh directory for this process, set as HOME and as the agents' own
// configuration folders, so that nothing an input does reaches the user's
// files; PATH is emptied so that no agent program is ever found.
inline const std::filesystem::path& scratch_home() {
  static const std::filesystem::path home = [] {
    auto path = std::filesystem::temp_directory_path() / ("tidewharf-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("CLAUDE_CONFIG_DIR", (path / ".claude").c_str(), 1);
    ::setenv("CODEX_HOME", (path / ".codex").c_str(), 1);
    ::setenv("PATH", (path / "bin").c_str(), 1);
    for (const char* name : {"TIDEWHARF_CLAUDE", "TIDEWHARF_CODEX", "TIDEWHARF_COPILOT", "TIDEWHARF_OPENCODE",
                             "TIDEWHARF_GEMINI", "TIDEWHARF_ANTIGRAVITY"}) {
      ::unsetenv(name);
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(home, ignored);
    });
    return path;
  }();
  return home;
}

[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "Invariant broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

}  // namespace tidewharf::fuzzing
