/*
 * Starts the server as a child process and collects its standard error through a pipe. What has
 * been read stays in log_, so a wait also succeeds on text that arrived earlier. The pipe is read
 * only while a method waits, and its end is what tells the waiting methods that the server has
 * ended.
 */
#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <regex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>

#include "support/ends_with_parent.hpp"

namespace tidewharf::testing_support {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

struct ServerProcess::Child {
  // Declaration order matters: the pipe needs the context, and the process takes both when it is
  // constructed.
  asio::io_context context;
  asio::readable_pipe log_pipe{context};
  bp::process process;

  Child(const std::vector<std::string>& args, const std::filesystem::path& directory)
      : process(context, TIDEWHARF_SERVER_BIN, args, bp::process_stdio{nullptr, nullptr, log_pipe},
                bp::process_start_dir{directory.native()}, EndsWithParent{}) {}
  ~Child() {
    boost::system::error_code error;
    if (process.running(error)) process.terminate(error);
  }
};

ServerProcess::ServerProcess(std::vector<std::string> args, const std::filesystem::path& directory)
    : child_(std::make_unique<Child>(args, directory)) {}

// Defaulted here, where Child is complete, so that its owner can delete it.
ServerProcess::~ServerProcess() = default;

bool ServerProcess::wait_for_log(const std::string& text) {
  while (log_.find(text) == std::string::npos) {
    if (!read_more()) return false;
  }
  return true;
}

bool ServerProcess::wait_for_log(const std::string& text, std::size_t times, std::chrono::steady_clock::duration limit) {
  return read_until([&] { return occurrences(text) >= times; }, limit) == LogRead::held;
}

bool ServerProcess::ends_within(std::chrono::steady_clock::duration limit) {
  // The condition never holds, so only the end of the log or the limit stops the loop.
  return read_until([] { return false; }, limit) == LogRead::ended;
}

ServerProcess::LogRead ServerProcess::read_until(const std::function<bool()>& holds,
                                                 std::chrono::steady_clock::duration limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    // Rounded up, so that 0.3 ms left still polls for 1 ms rather than giving up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LogRead::timed_out;
    pollfd readable{child_->log_pipe.native_handle(), POLLIN, 0};
    // Rounds of at most a second keep the timeout within int; a round with nothing to read, or one
    // cut short by a signal, checks the condition and the time again.
    if (::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) <= 0) continue;
    if (!read_more()) return LogRead::ended;
  }
  return LogRead::held;
}

std::uint16_t ServerProcess::port(const std::string& scheme) {
  EXPECT_TRUE(wait_for_log("Tidewharf is listening at\n" + scheme + "://127.0.0.1:"));
  // A read may stop inside the number, with 80 of 8080, so the newline must arrive before the port
  // is parsed.
  EXPECT_TRUE(wait_for_log("\n") && wait_for_log_line_after("listening at\n"));
  std::smatch match;
  std::regex url("Tidewharf is listening at\n" + scheme + R"(://127\.0\.0\.1:(\d+)\n)");
  if (!std::regex_search(log_, match, url)) return 0;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

int ServerProcess::pid() { return child_->process.id(); }
void ServerProcess::interrupt() { child_->process.interrupt(); }
void ServerProcess::terminate_politely() { child_->process.request_exit(); }

int ServerProcess::wait() {
  // Reading on keeps the server from blocking on a full pipe before it can exit.
  wait_for_log("\x01never\x01");  // drains the log until the program ends
  return child_->process.wait();
}

std::size_t ServerProcess::occurrences(const std::string& text) const {
  std::size_t count = 0;
  for (std::size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + text.size())) ++count;
  return count;
}

bool ServerProcess::wait_for_log_line_after(const std::string& marker) {
  while (true) {
    std::size_t at = log_.find(marker);
    if (at != std::string::npos && log_.find('\n', at + marker.size()) != std::string::npos) return true;
    if (!read_more()) return false;
  }
}

bool ServerProcess::read_more() {
  char chunk[4096];
  boost::system::error_code error;
  std::size_t size = child_->log_pipe.read_some(asio::buffer(chunk), error);
  if (error) return false;
  log_.append(chunk, size);
  return true;
}

}  // namespace tidewharf::testing_support
