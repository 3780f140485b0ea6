// The real agents' tests run with no way out to the internet: the program
// starts itself again inside a network namespace of its own, where only
// loopback is up, so that an agent that tries to reach its vendor fails at
// once instead of leaking a request. Listing the tests needs no namespace.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "peers/peer_world.hpp"
#include "platform/console.hpp"

namespace {

constexpr const char* kInside = "TIDEWHARF_PEERS_NAMESPACE";

bool only_lists(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) return true;
  }
  return false;
}

// Replaces this process with itself under `unshare -n`; returns only when
// that could not be started.
void restart_in_namespace(int argc, char** argv) {
  std::vector<std::string> words = {"unshare", "--net", "--", "/bin/sh", "-c",
                                    "ip link set lo up && exec \"$0\" \"$@\""};
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  words.push_back(error ? argv[0] : self.string());
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  ::setenv(kInside, "1", 1);
  ::execvp("unshare", arguments.data());
  std::cerr << "The real agents' tests could not start unshare: " << std::strerror(errno) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (!only_lists(argc, argv) && std::getenv(kInside) == nullptr) {
    restart_in_namespace(argc, argv);
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  tidewharf::platform::ignore_broken_pipe_signal();
  return RUN_ALL_TESTS();
}
