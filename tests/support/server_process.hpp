#pragma once
// The real program as a child process, with its log (standard error) read
// by the test; standard output is discarded. It ends with the test program
// (see ends_with_parent.hpp). Its process and pipe live in
// server_process.cpp, compiled once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tidewharf::testing_support {

class ServerProcess {
 public:
  // Runs the program in `directory` (the test's own by default).
  explicit ServerProcess(std::vector<std::string> args,
                         const std::filesystem::path& directory = std::filesystem::current_path());
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Reads the log until it holds `text` or the program's output ends.
  bool wait_for_log(const std::string& text);

  // Reads the log until it holds `text` `times` times; false when the
  // program's output ends or `limit` passes first.
  bool wait_for_log(const std::string& text, std::size_t times, std::chrono::steady_clock::duration limit);

  // Reads the log until the program's output ends (it has exited): false
  // when `limit` passes first. A program whose log nobody reads would
  // stall on writing it.
  bool ends_within(std::chrono::steady_clock::duration limit);

  // The port of the one URL logged after "Tidewharf is listening at".
  std::uint16_t port(const std::string& scheme = "http");

  int pid();
  void interrupt();
  void terminate_politely();

  // Drains the log until the program ends; its exit code.
  int wait();

  const std::string& log() const { return log_; }

 private:
  std::size_t occurrences(const std::string& text) const;
  bool wait_for_log_line_after(const std::string& marker);
  enum class LogRead { held, ended, timed_out };
  // Reads the log until `holds`, the program's output ends or `limit`
  // passes.
  LogRead read_until(const std::function<bool()>& holds, std::chrono::steady_clock::duration limit);
  // Appends what the log pipe holds next; false once the program's output
  // ended.
  bool read_more();

  struct Child;
  std::unique_ptr<Child> child_;
  std::string log_;
};

}  // namespace tidewharf::testing_support
