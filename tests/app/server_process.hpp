#pragma once
// The real program as a child process, with its log (standard error) read
// by the test; standard output is discarded. It ends with the test program
// (see ends_with_parent.hpp).

#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio/readable_pipe.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "support/ends_with_parent.hpp"

namespace tidewharf::testing_support {

namespace bp = boost::process::v2;

class ServerProcess {
 public:
  // Runs the program in `directory` (the test's own by default).
  explicit ServerProcess(std::vector<std::string> args,
                         const std::filesystem::path& directory = std::filesystem::current_path())
      : log_pipe_(context_),
        process_(context_, TIDEWHARF_SERVER_BIN, args, bp::process_stdio{nullptr, nullptr, log_pipe_},
                 bp::process_start_dir{directory.native()}, EndsWithParent{}) {}
  ~ServerProcess() {
    boost::system::error_code error;
    if (process_.running(error)) process_.terminate(error);
  }

  // Reads the log until it holds `text` or the program's output ends.
  bool wait_for_log(const std::string& text) {
    while (log_.find(text) == std::string::npos) {
      if (!read_more()) return false;
    }
    return true;
  }

  // Reads the log until it holds `text` `times` times; false when the
  // program's output ends or `limit` passes first.
  bool wait_for_log(const std::string& text, std::size_t times, std::chrono::steady_clock::duration limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (occurrences(text) < times) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{log_pipe_.native_handle(), POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) <= 0) continue;
      if (!read_more()) return false;
    }
    return true;
  }

  // The port of the one URL logged after "Tidewharf is listening at".
  std::uint16_t port(const std::string& scheme = "http") {
    EXPECT_TRUE(wait_for_log("Tidewharf is listening at\n" + scheme + "://127.0.0.1:"));
    EXPECT_TRUE(wait_for_log("\n") && wait_for_log_line_after("listening at\n"));
    std::smatch match;
    std::regex url("Tidewharf is listening at\n" + scheme + R"(://127\.0\.0\.1:(\d+)\n)");
    if (!std::regex_search(log_, match, url)) return 0;
    return static_cast<std::uint16_t>(std::stoi(match[1]));
  }

  int pid() { return process_.id(); }
  void interrupt() { process_.interrupt(); }
  void terminate_politely() { process_.request_exit(); }

  int wait() {
    wait_for_log("\x01never\x01");  // drains the log until the program ends
    return process_.wait();
  }

  const std::string& log() const { return log_; }

 private:
  std::size_t occurrences(const std::string& text) const {
    std::size_t count = 0;
    for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++count;
    return count;
  }

  bool wait_for_log_line_after(const std::string& marker) {
    while (true) {
      std::size_t at = log_.find(marker);
      if (at != std::string::npos && log_.find('\n', at + marker.size()) != std::string::npos) return true;
      if (!read_more()) return false;
    }
  }

  // Appends what the log pipe holds next; false once the program's output ended.
  bool read_more() {
    char chunk[4096];
    boost::system::error_code error;
    std::size_t size = log_pipe_.read_some(asio::buffer(chunk), error);
    if (error) return false;
    log_.append(chunk, size);
    return true;
  }

  asio::io_context context_;
  asio::readable_pipe log_pipe_;
  bp::process process_;
  std::string log_;
};

}  // namespace tidewharf::testing_support
