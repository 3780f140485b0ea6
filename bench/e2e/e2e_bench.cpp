// The whole road measured from outside: the real server as a child process,
// browsers as WebSocket clients on loopback, the fake agent playing Claude
// Code and streaming stamped text deltas. Prints one table: each figure, its
// target and their ratio.
//
//   tidewharf_e2e_bench [--quick] [a] [b] [c] ... [o] [p]
//
// names the scenarios to run (all by default); --quick runs smaller ones.
// TIDEWHARF_BENCH_SERVER names another server binary to measure.
//
// Every delta's text is "<sequence>@<steady clock ns>;": a browser checks
// that the sequence arrives whole and in order and takes the delay from the
// stamp (agent and browsers share the machine's monotonic clock).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string &why) {
  std::cerr << "e2e bench: " << why << "\n";
  std::exit(1);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------
// The server as a child process.

struct ProcessTimes {
  double cpu_seconds = 0;
  double rss_mb = 0;
  double peak_rss_mb = 0;  // the most the process has held resident so far
  // The resident set in two parts: pages of the program and its libraries
  // read from their files, and anonymous memory (the heap, stacks).
  double file_mb = 0;
  double anonymous_mb = 0;
};

ProcessTimes read_process(pid_t pid) {
  ProcessTimes times;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing parenthesis: utime and stime are the
  // 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12)
      utime = std::stoll(field);
    if (i == 13)
      stime = std::stoll(field);
  }
  times.cpu_seconds = static_cast<double>(utime + stime) /
                      static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      times.rss_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("VmHWM:", 0) == 0)
      times.peak_rss_mb = std::stod(line.substr(6)) / 1024.0;
    if (line.rfind("RssFile:", 0) == 0)
      times.file_mb = std::stod(line.substr(8)) / 1024.0;
    if (line.rfind("RssAnon:", 0) == 0)
      times.anonymous_mb = std::stod(line.substr(8)) / 1024.0;
  }
  return times;
}

// The resident set split by where it lies, from /proc/PID/smaps: the heap,
// anonymous mappings (thread stacks, allocator arenas, large blocks), the
// program's own file, the shared libraries, and the rest.
std::map<std::string, double> resident_by_mapping(pid_t pid) {
  std::map<std::string, double> megabytes;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  const std::string program =
      fs::canonical("/proc/" + std::to_string(pid) + "/exe").string();
  std::string group = "other";
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's header starts with its address range; its fields do not.
    const std::size_t dash = line.find('-');
    const std::size_t colon = line.find(':');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon)) {
      std::istringstream header(line);
      std::string range, permissions, offset, device, inode, name;
      header >> range >> permissions >> offset >> device >> inode;
      std::getline(header >> std::ws, name);
      if (name == "[heap]")
        group = "heap";
      else if (name.empty())
        group = "anonymous mappings";
      else if (name == program)
        group = "program file";
      else if (name.find(".so") != std::string::npos)
        group = "shared libraries";
      else
        group = "other (" + name + ")";
      continue;
    }
    if (line.rfind("Rss:", 0) == 0)
      megabytes[group] += std::stod(line.substr(4)) / 1024.0;
  }
  return megabytes;
}

// The server this benchmark was built with, or the one TIDEWHARF_BENCH_SERVER
// names: another build measured by the same benchmark, in turn with this one.
std::string server_program() {
  const char *named = std::getenv("TIDEWHARF_BENCH_SERVER");
  return named != nullptr && *named != '\0' ? named : TIDEWHARF_SERVER_BIN;
}

class Server {
public:
  Server(const fs::path &directory, const std::vector<std::string> &extra) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      die("pipe");
    std::vector<std::string> arguments = {server_program(), "--port", "0"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const auto started = Clock::now();
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                      environ) != 0)
      die("cannot start the server");
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    log_fd_ = pipe_fds[0];
    const std::string marker = "Tidewharf is listening at\n";
    for (;;) {
      std::size_t at = log_.find(marker);
      if (at != std::string::npos) {
        std::size_t end = log_.find('\n', at + marker.size());
        if (end != std::string::npos) {
          start_ms_ =
              std::chrono::duration<double, std::milli>(Clock::now() - started)
                  .count();
          std::string url =
              log_.substr(at + marker.size(), end - at - marker.size());
          port_ = static_cast<std::uint16_t>(
              std::stoi(url.substr(url.rfind(':') + 1)));
          break;
        }
      }
      char chunk[4096];
      ssize_t count = ::read(log_fd_, chunk, sizeof chunk);
      if (count <= 0)
        die("the server ended before listening:\n" + log_);
      log_.append(chunk, static_cast<std::size_t>(count));
    }
    // The log goes on being read so that the server never blocks on it.
    drain_ = std::thread([fd = log_fd_] {
      char chunk[4096];
      while (::read(fd, chunk, sizeof chunk) > 0) {
      }
    });
  }
  ~Server() {
    if (!stopped_)
      stop();
    drain_.join();
    ::close(log_fd_);
  }

  // Asks the server to end, as Ctrl-C does, and waits for it: the time it
  // took, in milliseconds.
  double stop() {
    const auto asked = Clock::now();
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    stopped_ = true;
    return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  double start_ms() const { return start_ms_; }

  // The number of children (agents) the server still has.
  std::size_t children() const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/task/" +
                       std::to_string(pid_) + "/children");
    std::size_t count = 0;
    for (std::string pid; file >> pid;)
      ++count;
    return count;
  }

  // The descriptors the server holds open.
  std::size_t descriptors() const {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid_) + "/fd", error), end;
         !error && entry != end; entry.increment(error))
      ++count;
    return count;
  }

private:
  pid_t pid_ = 0;
  bool stopped_ = false;
  int log_fd_ = -1;
  std::string log_;
  std::uint16_t port_ = 0;
  double start_ms_ = 0;
  std::thread drain_;
};

// ---------------------------------------------------------------------------
// A browser tab.

// Connects `socket` to the server on loopback and opens the WebSocket as the
// server's own page does.
template <class Socket>
void open_websocket(websocket::stream<Socket> &socket, std::uint16_t port) {
  beast::get_lowest_layer(socket).connect(
      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  beast::get_lowest_layer(socket).set_option(asio::ip::tcp::no_delay(true));
  // A browser takes texts of any size, as the program's own client does.
  socket.read_message_max(0);
  socket.set_option(websocket::stream_base::decorator(
      [port](websocket::request_type &request) {
        request.set(beast::http::field::origin,
                    "http://127.0.0.1:" + std::to_string(port));
      }));
  socket.handshake("127.0.0.1:" + std::to_string(port), "/ws");
}

class Browser {
public:
  explicit Browser(std::uint16_t port) : socket_(context_) {
    open_websocket(socket_, port);
  }

  int send(const std::string &method, const json &params) {
    int id = next_id_++;
    socket_.write(asio::buffer(json{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
                                   .dump()));
    return id;
  }

  std::string next_text() {
    std::optional<std::string> text = next_text_if_open();
    if (!text)
      die("a browser lost its connection");
    return std::move(*text);
  }
  // None once the server has closed the connection.
  std::optional<std::string> next_text_if_open() {
    buffer_.clear();
    beast::error_code error;
    socket_.read(buffer_, error);
    if (error)
      return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }
  json next() { return json::parse(next_text()); }

  // The reply to a request; notifications met on the way are dropped.
  json call(const std::string &method, const json &params) {
    int id = send(method, params);
    for (;;) {
      json message = next();
      if (message.value("id", json()) == id)
        return message;
    }
  }

  // Reads until a session.patch; returns it.
  json next_patch() {
    for (;;) {
      json message = next();
      if (message.value("method", "") == "session.patch")
        return message;
    }
  }

  void close() {
    beast::error_code ignored;
    socket_.close(websocket::close_code::normal, ignored);
  }

private:
  asio::io_context context_;
  websocket::stream<asio::ip::tcp::socket> socket_;
  beast::flat_buffer buffer_;
  int next_id_ = 1;
};

// Another browser that asks for the working directory (or makes another
// request) again and again, on a thread of its own, from its start to stop():
// the longest it waited for an answer.
class AnswerWatch {
public:
  explicit AnswerWatch(std::uint16_t port, std::string method = "get_cwd",
                       json params = json::object())
      : other_(port), method_(std::move(method)), params_(std::move(params)) {
    other_.call(method_, params_);
  }
  void start() {
    thread_ = std::thread([this] {
      while (!done_) {
        const auto asked = Clock::now();
        other_.call(method_, params_);
        longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      }
    });
  }
  // The longest wait, in milliseconds.
  double stop() {
    done_ = true;
    if (thread_.joinable())
      thread_.join();
    other_.close();
    return longest_ms_;
  }

private:
  Browser other_;
  std::string method_;
  json params_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
  double longest_ms_ = 0;
};

// What one browser saw of the stamped deltas.
struct Receipt {
  std::size_t deltas = 0;
  bool in_order = true;
  std::int64_t last_receipt_ns = 0;
  std::vector<double> delays_ms;
};

// The stamped deltas of one session.patch text: the session id and the text
// of each append, in order. The browsers read hundreds of thousands of
// frames; a whole JSON parse of each would make the benchmark measure its
// own reading on a loaded machine. The server writes these texts compactly
// with sorted keys and the stamps need no escapes, so a scan finds them; a
// text that holds an escape where a stamp is read is parsed whole instead.
struct Appends {
  std::string_view session;
  std::vector<std::string_view> values;
};

bool scan_appends(std::string_view text, Appends &found) {
  found.values.clear();
  constexpr std::string_view patch_start =
      R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":[)";
  constexpr std::string_view session_key = R"(],"session_id":")";
  constexpr std::string_view op = R"({"op":"append","path":")";
  constexpr std::string_view value_key = R"(","value":")";
  if (text.substr(0, patch_start.size()) != patch_start)
    return true; // not a patch of operations: nothing stamped
  const std::size_t session_at = text.rfind(session_key);
  if (session_at == std::string_view::npos || !text.ends_with("\"}}"))
    return false;
  found.session = text.substr(session_at + session_key.size(),
                              text.size() - 3 - session_at - session_key.size());
  for (std::size_t at = text.find(op); at != std::string_view::npos && at < session_at;
       at = text.find(op, at)) {
    const std::size_t value = text.find(value_key, at + op.size());
    if (value == std::string_view::npos)
      return false;
    const std::size_t begin = value + value_key.size();
    const std::size_t end = text.find('"', begin);
    if (end == std::string_view::npos)
      return false;
    const std::string_view content = text.substr(begin, end - begin);
    if (content.find('\\') != std::string_view::npos)
      return false;
    found.values.push_back(content);
    at = end;
  }
  return found.session.find('\\') == std::string_view::npos;
}

// Reads session.patch frames until `expected` stamped deltas have arrived,
// checking that each session's sequence is whole and in order.
Receipt receive_deltas(Browser &browser, std::size_t expected) {
  Receipt receipt;
  receipt.delays_ms.reserve(expected);
  std::map<std::string, std::size_t, std::less<>> next_sequence;
  Appends appends;
  std::vector<std::string> parsed_values;
  while (receipt.deltas < expected) {
    std::string text = browser.next_text();
    const std::int64_t arrived = now_ns();
    std::string parsed_session;
    if (!scan_appends(text, appends)) {
      json message = json::parse(text);
      parsed_session = message["params"].value("session_id", "");
      parsed_values.clear();
      for (const json &op : message["params"]["patch"]) {
        if (op.value("op", "") == "append" && op["value"].is_string())
          parsed_values.push_back(op["value"]);
      }
      appends.session = parsed_session;
      appends.values.assign(parsed_values.begin(), parsed_values.end());
    }
    if (appends.values.empty())
      continue;
    auto sequence_of = next_sequence.find(appends.session);
    if (sequence_of == next_sequence.end())
      sequence_of = next_sequence.emplace(std::string(appends.session), 0).first;
    for (std::string_view value : appends.values) {
      for (std::size_t at = 0; at < value.size();) {
        std::size_t mark = value.find('@', at), end = value.find(';', at);
        if (mark == std::string::npos || end == std::string::npos)
          break;
        std::size_t sequence = 0;
        std::int64_t sent = 0;
        std::from_chars(value.data() + at, value.data() + mark, sequence);
        std::from_chars(value.data() + mark + 1, value.data() + end, sent);
        if (sequence != sequence_of->second)
          receipt.in_order = false;
        sequence_of->second = sequence + 1;
        receipt.delays_ms.push_back(static_cast<double>(arrived - sent) / 1e6);
        ++receipt.deltas;
        at = value.find_first_not_of('.', end + 1);
        if (at == std::string::npos)
          break;
      }
    }
    receipt.last_receipt_ns = arrived;
  }
  return receipt;
}

// ---------------------------------------------------------------------------
// Sessions with the fake agent.

struct Scratch {
  fs::path path = fs::temp_directory_path() /
                  ("tidewharf-e2e-" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(path);
    fs::create_directories(path / "claude");
    ::setenv("TIDEWHARF_CLAUDE", TIDEWHARF_FAKE_AGENT_BIN, 1);
    ::setenv("TIDEWHARF_CODEX", TIDEWHARF_FAKE_AGENT_BIN, 1);
    ::setenv("CLAUDE_CONFIG_DIR", (path / "claude").c_str(), 1);
    ::unsetenv("TIDEWHARF_FAKE_LOG");
    ::unsetenv("TIDEWHARF_FAKE_SCENARIO");
  }
  ~Scratch() { fs::remove_all(path); }
};

// A working directory whose fake agent plays Claude Code and answers each
// prompt with the text `text_deltas` describes.
fs::path session_directory(const fs::path& root, const std::string& name, const json& text_deltas) {
  fs::path work = root / name;
  fs::create_directories(work);
  json scenario = json::array({{{"serve", {{"answer_prompts", {{"text_deltas", text_deltas}}}}}}});
  std::ofstream(work / "fake_scenario.json") << scenario.dump();
  return work;
}

void prompt(Browser& browser, const std::string& session_id) {
  browser.send("session.queue_message", {{"session_id", session_id}, {"text", "Stream"}});
}

std::string create_session(Browser &browser, const fs::path &work) {
  json reply = browser.call(
      "create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
  std::string id =
      reply.value("result", json::object()).value("session_id", "");
  if (id.empty())
    die("create_session failed: " + reply.dump());
  browser.next_patch(); // the whole document
  return id;
}

void subscribe(Browser &browser, const std::string &session_id) {
  json reply = browser.call("session.subscribe", {{"session_id", session_id}});
  if (!reply.contains("result"))
    die("session.subscribe failed: " + reply.dump());
  browser.next_patch();
}

double percentile(std::vector<double> &values, double fraction) {
  if (values.empty())
    return 0;
  std::size_t at = std::min(
      values.size() - 1,
      static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  std::nth_element(values.begin(),
                   values.begin() + static_cast<std::ptrdiff_t>(at),
                   values.end());
  return values[at];
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
  std::string figure;
  double value;
  std::string unit;
  double target;
  bool at_least; // the target is a floor, not a ceiling
};

std::vector<Row> rows;
std::vector<std::string> notes;

void add(std::string figure, double value, std::string unit, double target,
         bool at_least) {
  rows.push_back({std::move(figure), value, std::move(unit), target, at_least});
}
void info(std::string figure, double value, std::string unit) {
  add(std::move(figure), value, std::move(unit), 0, false);
}

// WebSockets that open and then say nothing, all on one context: a
// context of its own each would cost descriptors of its own.
class IdleWebSockets {
public:
  IdleWebSockets(std::uint16_t port, std::size_t count) {
    sockets_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<websocket::stream<asio::ip::tcp::socket>>(context_));
      open_websocket(*sockets_.back(), port);
    }
  }

private:
  asio::io_context context_;
  std::vector<std::unique_ptr<websocket::stream<asio::ip::tcp::socket>>> sockets_;
};

// (a), (b) and (n): `sessions` sessions of `browsers` browsers each; every
// session's agent streams `count` deltas at `per_second` (0: as fast as it
// can), while `idle` other WebSockets are open and, when `watch_answers`,
// another browser asks for the working directory again and again.
struct StreamFigures {
  double deltas_per_second = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double cpu_s = 0;
  double cpu_per_100k = 0;
  double rss_mb = 0;
  double longest_answer_ms = 0;
  bool complete_in_order = true;
};

StreamFigures stream(const Scratch &scratch, const std::string &name,
                     std::size_t sessions, std::size_t browsers,
                     std::size_t count, double per_second, std::size_t idle = 0,
                     bool watch_answers = false) {
  Server server(scratch.path, {});
  std::optional<AnswerWatch> other;
  if (watch_answers)
    other.emplace(server.port());
  IdleWebSockets idle_sockets(server.port(), idle);
  std::vector<std::unique_ptr<Browser>> tabs;
  std::vector<fs::path> works;
  std::vector<std::string> ids;
  for (std::size_t s = 0; s < sessions; ++s) {
    works.push_back(
        session_directory(scratch.path / name, "s" + std::to_string(s),
                          {{"count", count}, {"per_second", per_second}}));
  }
  // Every browser watches every session of its group: browser b of group s.
  for (std::size_t s = 0; s < sessions; ++s) {
    auto creator = std::make_unique<Browser>(server.port());
    std::string id = create_session(*creator, works[s]);
    ids.push_back(id);
    tabs.push_back(std::move(creator));
    for (std::size_t b = 1; b < browsers; ++b) {
      auto watcher = std::make_unique<Browser>(server.port());
      subscribe(*watcher, id);
      tabs.push_back(std::move(watcher));
    }
  }
  std::vector<Receipt> receipts(tabs.size());
  const ProcessTimes before = read_process(server.pid());
  if (other)
    other->start();
  const std::int64_t started = now_ns();
  for (std::size_t s = 0; s < sessions; ++s) prompt(*tabs[s * browsers], ids[s]);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    readers.emplace_back(
        [&, i] { receipts[i] = receive_deltas(*tabs[i], count); });
  }
  for (auto &reader : readers)
    reader.join();
  const ProcessTimes after = read_process(server.pid());

  StreamFigures figures;
  std::int64_t last = 0;
  std::vector<double> delays;
  for (auto &receipt : receipts) {
    last = std::max(last, receipt.last_receipt_ns);
    figures.complete_in_order = figures.complete_in_order && receipt.in_order &&
                                receipt.deltas == count;
    delays.insert(delays.end(), receipt.delays_ms.begin(),
                  receipt.delays_ms.end());
  }
  const double total = static_cast<double>(count * sessions);
  figures.deltas_per_second =
      total / (static_cast<double>(last - started) / 1e9);
  figures.p50_ms = percentile(delays, 0.50);
  figures.p99_ms = percentile(delays, 0.99);
  figures.max_ms = *std::max_element(delays.begin(), delays.end());
  figures.cpu_s = after.cpu_seconds - before.cpu_seconds;
  figures.cpu_per_100k = figures.cpu_s * 100000.0 / total;
  figures.rss_mb = after.rss_mb;
  if (other)
    figures.longest_answer_ms = other->stop();
  for (auto &tab : tabs)
    tab->close();
  return figures;
}

// Where the resident set grew, mapping by mapping, so that what stays can be
// told apart: the heap's free pages, another thread's allocator arena, code
// of the program first read in by the sessions. Changes under 50 kB are left
// out.
void report_growth(const std::string &label,
                   const std::map<std::string, double> &before,
                   const std::map<std::string, double> &after) {
  std::map<std::string, double> growth;
  for (const auto &[group, mb] : after)
    growth[group] += mb;
  for (const auto &[group, mb] : before)
    growth[group] -= mb;
  for (const auto &[group, mb] : growth) {
    if (mb >= 0.05 || mb <= -0.05)
      info(label + group, mb, "MB");
  }
}

struct RoundMemory {
  ProcessTimes full;
  ProcessTimes closed;
};

// Opens `sessions` sessions whose threads fill with `messages` messages,
// deletes them and waits until they are gone.
RoundMemory fill_and_close(const Server &server, const Scratch &scratch,
                           const std::string &round, std::size_t sessions,
                           std::size_t messages) {
  RoundMemory memory;
  Browser browser(server.port());
  std::vector<std::string> ids;
  // A message of about 400 bytes of text, one delta each.
  for (std::size_t s = 0; s < sessions; ++s) {
    fs::path work = session_directory(
        scratch.path / "memory" / round, "s" + std::to_string(s),
        {{"blocks", messages}, {"count", 1}, {"padding", 380}});
    ids.push_back(create_session(browser, work));
  }
  for (const auto &id : ids)
    prompt(browser, id);
  Receipt receipt = receive_deltas(browser, sessions * messages);
  if (receipt.deltas != sessions * messages)
    die("the threads did not fill");
  memory.full = read_process(server.pid());

  // delete_session is never answered: its outcome reaches every browser as
  // a session.deleted (or session.delete_failed) notification.
  // The fake agent keeps no transcript: an empty one stands in for each,
  // so that the deletion has a saved conversation to remove.
  const fs::path saved = scratch.path / "claude" / "projects" / "memory";
  fs::create_directories(saved);
  for (const auto &id : ids)
    std::ofstream(saved / (id.substr(id.find('/') + 1) + ".jsonl"));
  for (const auto &id : ids)
    browser.send("delete_session", {{"session_id", id}});
  for (std::size_t deleted = 0; deleted < ids.size();) {
    json message = browser.next();
    const std::string method = message.value("method", "");
    if (method == "session.delete_failed")
      die("delete_session failed: " + message.dump());
    if (method == "session.deleted")
      ++deleted;
  }
  browser.close();
  // The sessions are gone once their agents have been reaped.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (server.children() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (server.children() > 0)
    notes.push_back(
        "agents still running 20 s after their sessions were deleted");
  // One more round trip, so that what the server does once a session's
  // agent has been reaped (releasing the session) is behind us.
  {
    Browser probe(server.port());
    probe.call("get_sessions", json::object());
    probe.close();
  }
  memory.closed = read_process(server.pid());
  return memory;
}

void memory(const Scratch &scratch, std::size_t sessions,
            std::size_t messages) {
  Server server(scratch.path, {});
  {
    Browser probe(server.port());
    probe.call("get_sessions", json::object());
    probe.close();
  }
  const ProcessTimes idle = read_process(server.pid());
  const auto idle_mappings = resident_by_mapping(server.pid());
  add("(c) idle RSS", idle.rss_mb, "MB", 15, false);
  info("(c) idle RSS, anonymous", idle.anonymous_mb, "MB");

  const RoundMemory first = fill_and_close(server, scratch, "first", sessions, messages);
  add("(c) RSS, " + std::to_string(sessions) + " sessions x " +
          std::to_string(messages) + " messages",
      first.full.rss_mb, "MB", 150, false);
  add("(c) RSS after they close, over idle", first.closed.rss_mb / idle.rss_mb,
      "x", 1.10, false);
  info("(c) RSS after they close", first.closed.rss_mb, "MB");
  // Code pages read in by the first sessions stay mapped (clean, and the
  // kernel's to drop): the growth is shown apart from the heap's.
  info("(c) growth after close, read from files",
       first.closed.file_mb - idle.file_mb, "MB");
  info("(c) growth after close, anonymous",
       first.closed.anonymous_mb - idle.anonymous_mb, "MB");
  const auto closed_mappings = resident_by_mapping(server.pid());
  report_growth("(c) growth after close in ", idle_mappings, closed_mappings);
  // What closed sessions leave behind grows with every round; what their
  // first use costs once does not.
  const RoundMemory second = fill_and_close(server, scratch, "second", sessions, messages);
  info("(c) RSS after a second round closes", second.closed.rss_mb, "MB");
  report_growth("(c) growth over the second round in ", closed_mappings,
                resident_by_mapping(server.pid()));
}

// (i) One long session: turn after turn of a prompt and a short answer, the
// thread long since at its limit of messages. Whatever the server keeps per
// turn shows as growth between the first `turns` turns and as many more.
struct LongSession {
  double rss_mb = 0;
  double growth_bytes_per_turn = 0;
  double cpu_ms_per_turn = 0;
};

LongSession long_session(const Scratch &scratch, std::size_t turns) {
  Server server(scratch.path, {});
  const fs::path work =
      session_directory(scratch.path / "long", "session", {{"count", 1}});
  Browser browser(server.port());
  const std::string id = create_session(browser, work);
  // A turn has ended once the next one answers: a prompt goes once the
  // answer of the one before has arrived.
  auto play = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      prompt(browser, id);
      if (receive_deltas(browser, 1).deltas != 1)
        die("a turn of the long session gave no answer");
    }
  };
  // The thread first fills to its limit; what it holds from then on stays.
  play(std::min<std::size_t>(turns, 1000));
  const ProcessTimes first = read_process(server.pid());
  play(turns);
  const ProcessTimes second = read_process(server.pid());
  browser.close();
  LongSession figures;
  figures.rss_mb = second.rss_mb;
  figures.growth_bytes_per_turn =
      (second.rss_mb - first.rss_mb) * 1024 * 1024 / static_cast<double>(turns);
  figures.cpu_ms_per_turn = (second.cpu_seconds - first.cpu_seconds) * 1000 /
                            static_cast<double>(turns);
  return figures;
}

// (j) An agent that writes to standard error as fast as it can, for
// `seconds`, while its session stands idle: the processor time the server
// spends on it, as a share of one processor.
double stderr_flood_share(const Scratch &scratch, double seconds) {
  Server server(scratch.path, {});
  const fs::path work = scratch.path / "flood";
  fs::create_directories(work);
  const json scenario = json::array(
      {{{"stderr_flood",
         {{"ms", static_cast<int>(seconds * 1000)}, {"line_bytes", 100}}}},
       {{"serve", json::object()}}});
  std::ofstream(work / "fake_scenario.json") << scenario.dump();
  Browser browser(server.port());
  create_session(browser, work);
  const ProcessTimes before = read_process(server.pid());
  const auto started = Clock::now();
  // Most of the flood, not its ragged end.
  std::this_thread::sleep_for(
      std::chrono::duration<double>(seconds * 0.8));
  const ProcessTimes after = read_process(server.pid());
  const double wall =
      std::chrono::duration<double>(Clock::now() - started).count();
  browser.close();
  return (after.cpu_seconds - before.cpu_seconds) / wall;
}

// ---------------------------------------------------------------------------
// (e) and (f): opening a long saved conversation. A browser subscribes to a
// saved conversation through the real server; the figures are the time from
// the subscription to the first document that holds the newest message, the
// server's peak resident memory over that time against its idle memory plus
// four times the size of the document that results, and how the time grows
// from the small input to the large one.

struct OpenFigures {
  double input_mb = 0;
  double first_document_ms = 0;
  double idle_mb = 0;
  double peak_mb = 0;
  double document_mb = 0;
  // The longest another browser waited for an answer while the
  // conversation opened.
  double longest_answer_ms = 0;
};

// Runs a server whose fake agents play `scenario`, opens `session_id` and
// waits for a frame that names `newest_id`.
OpenFigures open_saved(const Scratch &scratch, const fs::path &scenario,
                       const std::string &session_id,
                       const std::string &newest_id) {
  ::setenv("TIDEWHARF_FAKE_SCENARIO", scenario.c_str(), 1);
  Server server(scratch.path, {});
  ::unsetenv("TIDEWHARF_FAKE_SCENARIO");
  {
    Browser probe(server.port());
    probe.call("get_sessions", json::object());
    probe.close();
  }
  OpenFigures figures;
  figures.idle_mb = read_process(server.pid()).rss_mb;
  Browser browser(server.port());
  AnswerWatch other(server.port());
  other.start();
  const std::string wanted = "\"id\":\"" + newest_id + "\"";
  const auto started = Clock::now();
  const int request = browser.send("session.subscribe", {{"session_id", session_id}});
  for (bool answered = false, shown = false; !answered || !shown;) {
    std::string text = browser.next_text();
    if (!shown && text.find(wanted) != std::string::npos) {
      shown = true;
      figures.first_document_ms =
          std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    if (!answered && text.find("\"id\":" + std::to_string(request) + ",") != std::string::npos) {
      json reply = json::parse(text);
      if (!reply.contains("result"))
        die("session.subscribe failed: " + reply.dump());
      answered = true;
    }
    if (!shown && text.find("\"patch\":null") != std::string::npos)
      die("the session ended while it loaded");
  }
  figures.peak_mb = read_process(server.pid()).peak_rss_mb;
  figures.longest_answer_ms = other.stop();
  // A second browser is sent the whole document, as it stands.
  Browser watcher(server.port());
  json reply = watcher.call("session.subscribe", {{"session_id", session_id}});
  if (!reply.contains("result"))
    die("the second session.subscribe failed: " + reply.dump());
  json whole = watcher.next_patch();
  figures.document_mb = static_cast<double>(
                            whole["params"]["patch"][0]["value"].dump().size()) /
                        (1024.0 * 1024.0);
  watcher.close();
  browser.close();
  return figures;
}

constexpr const char *kSavedClaude = "5a1c0d3e-7b2f-4c1e-9f00-0000000000e1";

// Writes the saved conversation kSavedClaude, in a project folder `name` of
// its own, and opens it: `write`, given the conversation's working directory
// and its transcript open for writing, writes the records and names the
// newest.
template <class Write>
OpenFigures open_saved_claude(const Scratch &scratch, const std::string &name, Write write) {
  const fs::path work = scratch.path / name;
  fs::create_directories(work);
  const fs::path scenario = work / "scenario.json";
  std::ofstream(scenario)
      << json::array({{{"serve", {{"claude_sessions", {kSavedClaude}}}}}}).dump();
  const fs::path folder = scratch.path / "claude" / "projects" / name;
  fs::create_directories(folder);
  const fs::path path = folder / (std::string(kSavedClaude) + ".jsonl");
  std::string newest;
  {
    std::ofstream file(path, std::ios::binary);
    newest = write(work, file);
  }
  OpenFigures figures = open_saved(scratch, scenario, std::string("claude-code/") + kSavedClaude, newest);
  figures.input_mb = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  fs::remove(path);
  return figures;
}

// A Claude Code transcript of `turns` turns of about `turn_bytes` each: the
// user's prompt, a command with its output (which Claude Code writes twice:
// in the tool result and in the record's own copy), and the answer.
OpenFigures open_claude_transcript(const Scratch &scratch, std::size_t turns,
                                   std::size_t turn_bytes) {
  std::string output_line = "drwxr-xr-x  2 user user 4096 Dec 13 04:37 build-output-directory-name\n";
  std::string output;
  while (output.size() + output_line.size() < turn_bytes / 2 - 600)
    output += output_line;
  return open_saved_claude(scratch, "long-claude", [&](const fs::path &work, std::ofstream &file) {
    std::string parent;
    auto record = [&](json value) {
      value["parentUuid"] = parent.empty() ? json(nullptr) : json(parent);
      value["sessionId"] = kSavedClaude;
      value["cwd"] = work.string();
      value["timestamp"] = "2026-12-13T04:37:00.000Z";
      parent = value["uuid"].get<std::string>();
      file << value.dump() << '\n';
    };
    // Record ids are UUIDs, as Claude Code writes them: the kind of record
    // in the first digit, the turn in the last twelve.
    auto uuid = [](char kind, std::size_t turn) {
      char text[48];  // room for a turn of any size
      std::snprintf(text, sizeof text, "%c0000000-0000-4000-8000-%012zu", kind, turn);
      return std::string(text);
    };
    for (std::size_t turn = 0; turn < turns; ++turn) {
      const std::string n = std::to_string(turn);
      record({{"type", "user"}, {"uuid", uuid('1', turn)},
              {"message", {{"role", "user"}, {"content", "Step " + n + ": list the build folder."}}}});
      record({{"type", "assistant"}, {"uuid", uuid('2', turn)},
              {"message", {{"role", "assistant"},
                           {"content", json::array({{{"type", "tool_use"}, {"id", "toolu_" + n},
                                                     {"name", "Bash"},
                                                     {"input", {{"command", "ls -l build"}}}}})},
                           {"usage", {{"input_tokens", 1000 + turn}}}}}});
      record({{"type", "user"}, {"uuid", uuid('3', turn)},
              {"message", {{"role", "user"},
                           {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_" + n},
                                                     {"content", output}}})}}},
              {"toolUseResult", {{"stdout", output}, {"stderr", ""}, {"interrupted", false}}}});
      record({{"type", "assistant"}, {"uuid", uuid('4', turn)},
              {"message", {{"role", "assistant"},
                           {"content", json::array({{{"type", "text"}, {"text", "Listed step " + n + "."}}})}}}});
    }
    return uuid('4', turns - 1);
  });
}

// (h) A saved Claude Code conversation of `records` assistant texts of
// `record_bytes` each, one record a line: far fewer messages than a thread
// keeps, each long. The figures are those of (e), with the longest another
// browser waits for an answer while it opens.
OpenFigures open_long_records(const Scratch &scratch, std::size_t records,
                              std::size_t record_bytes) {
  const std::string words = "A long answer that goes on and on. ";
  std::string text;
  while (text.size() + words.size() <= record_bytes)
    text += words;
  return open_saved_claude(scratch, "long-records", [&](const fs::path &work, std::ofstream &file) {
    auto uuid = [](std::size_t record) {
      char id[48];
      std::snprintf(id, sizeof id, "30000000-0000-4000-8000-%012zu", record);
      return std::string(id);
    };
    file << json{{"type", "user"}, {"uuid", uuid(0)}, {"parentUuid", nullptr}, {"sessionId", kSavedClaude},
                 {"cwd", work.string()}, {"message", {{"role", "user"}, {"content", "Write it all out."}}}}
                .dump()
         << '\n';
    for (std::size_t record = 1; record <= records; ++record) {
      file << json{{"type", "assistant"}, {"uuid", uuid(record)}, {"parentUuid", uuid(record - 1)},
                   {"sessionId", kSavedClaude}, {"cwd", work.string()},
                   {"message", {{"role", "assistant"},
                                {"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
                  .dump()
           << '\n';
    }
    return uuid(records);
  });
}

// A Codex thread of `pages` pages of 100 saved items, newest first, of about
// `item_bytes` each: in every page all but 100 / `pages` are reasoning (which
// the thread does not show), so that the 100 messages the thread keeps are
// found only on the last page.
OpenFigures open_codex_history(const Scratch &scratch, std::size_t pages,
                               std::size_t item_bytes) {
  const std::string thread = "codex-long-history";
  const std::size_t shown_per_page = 100 / pages;
  std::string words;
  while (words.size() < item_bytes - 200)
    words += "Considering the next step of the build and what it needs. ";
  json history = json::array();
  std::size_t shown = 0;
  for (std::size_t page = 0; page < pages; ++page) {
    for (std::size_t i = 0; i < 100; ++i) {
      const std::string n = std::to_string(page * 100 + i);
      json item;
      if (i < shown_per_page) {
        item = {{"id", "m" + std::to_string(shown++)}, {"type", "agentMessage"}, {"text", words}};
      } else {
        item = {{"id", "r" + n}, {"type", "reasoning"},
                {"summary", json::array({"Thinking " + n})}, {"content", json::array({words})}};
      }
      history.push_back({{"turnId", "turn-" + std::to_string((page * 100 + i) / 10)}, {"item", std::move(item)}});
    }
  }
  const fs::path scenario = scratch.path / "long-codex.json";
  std::size_t input_bytes = 0;
  {
    std::string text = json::array({{{"serve", {{"codex_history", {{thread, std::move(history)}}},
                                                {"codex_page_size", 100}}}}})
                           .dump();
    input_bytes = text.size();
    std::ofstream(scenario, std::ios::binary) << text;
  }
  // The newest shown message is the first of the first page.
  OpenFigures figures = open_saved(scratch, scenario, "codex/" + thread, "m0");
  figures.input_mb = static_cast<double>(input_bytes) / (1024.0 * 1024.0);
  fs::remove(scenario);
  return figures;
}

void report_open(const std::string &name, const OpenFigures &small,
                 const OpenFigures &large) {
  for (const OpenFigures *figures : {&small, &large}) {
    char size[32];
    std::snprintf(size, sizeof size, "%.0f MB", figures->input_mb);
    const std::string label = name + ", " + size;
    info(label + ": time to the first document", figures->first_document_ms, "ms");
    info(label + ": idle RSS", figures->idle_mb, "MB");
    info(label + ": peak RSS", figures->peak_mb, "MB");
    info(label + ": document", figures->document_mb, "MB");
    info(label + ": longest answer to another browser meanwhile", figures->longest_answer_ms, "ms");
    add(label + ": peak over idle + 4 x document",
        figures->peak_mb / (figures->idle_mb + 4 * figures->document_mb), "x", 1,
        false);
  }
  // Linear time: ten times the input takes ten times as long (1.00), not more.
  add(name + ": time per MB, large over small",
      (large.first_document_ms / large.input_mb) /
          (small.first_document_ms / small.input_mb),
      "x", 1.25, false);
}

// ---------------------------------------------------------------------------
// (g) One very long line from an agent: a Codex session's agent writes one
// piece of assistant text of `mib` MiB, all on one line, which the server
// translates and publishes, and then renames its thread. A browser watches
// the session and reads everything; a second browser asks for the working
// directory again and again meanwhile. The figures are the server's peak
// resident memory from just before the line to the rename reaching the first
// browser, over its memory just before, against the size of the line; and the
// longest the second browser waited for an answer meanwhile.

struct LineFigures {
  double before_mb = 0;
  double peak_mb = 0;
  double longest_answer_ms = 0;
  bool watcher_closed = false;
};

LineFigures long_line(const Scratch &scratch, std::size_t mib) {
  const std::string thread = "0d8c6f2e-4b7a-4c1e-9f3d-2a5b6c7d8e9f";
  const fs::path work = scratch.path / ("long-line-" + std::to_string(mib));
  const fs::path speak = work / "speak";
  fs::create_directories(work);
  auto notification = [&](const std::string &method, json params) {
    params["threadId"] = thread;
    return json{{"method", method}, {"params", std::move(params)}};
  };
  const json turn = notification("turn/started", {{"turn", {{"id", "turn-1"}}}});
  const json item = notification(
      "item/started", {{"turnId", "turn-1"}, {"item", {{"type", "agentMessage"}, {"id", "m1"}, {"text", ""}}}});
  const json delta = notification("item/agentMessage/delta", {{"turnId", "turn-1"}, {"itemId", "m1"}, {"delta", "L"}});
  const json rename = notification("thread/name/updated", {{"threadName", "after the long line"}});
  const json later = json::array(
      {{{"wait_for_file", speak.string()}, {"send", json::array({turn, item})}},
       {{"wait_for_file", speak.string()}, {"send", json::array({delta})},
        {"grow", {{"pointer", "/params/delta"}, {"bytes", mib * 1024 * 1024}}}},
       {{"wait_for_file", speak.string()}, {"send", json::array({rename})}}});
  std::ofstream(work / "fake_scenario.json")
      << json::array({{{"serve", {{"codex_thread_id", thread}, {"later", later}}}}}).dump();
  Server server(scratch.path, {});
  Browser browser(server.port());
  json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
  if (!reply.contains("result"))
    die("create_session failed: " + reply.dump());
  // The conversation configures itself meanwhile; one more round trip puts
  // most of that behind us.
  browser.call("get_cwd", json::object());
  AnswerWatch other(server.port());
  LineFigures figures;
  figures.before_mb = read_process(server.pid()).rss_mb;
  // The peak is counted from here on.
  std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
  other.start();
  std::ofstream(speak) << "";
  for (;;) {
    std::optional<std::string> text = browser.next_text_if_open();
    if (!text) {
      figures.watcher_closed = true;
      break;
    }
    if (text->find("after the long line") != std::string::npos)
      break;
  }
  figures.peak_mb = read_process(server.pid()).peak_rss_mb;
  figures.longest_answer_ms = other.stop();
  browser.close();
  return figures;
}

void report_long_line(const Scratch &scratch, std::size_t mib) {
  const LineFigures figures = long_line(scratch, mib);
  const std::string label = "(g) one agent line of " + std::to_string(mib) + " MiB";
  info(label + ": RSS before", figures.before_mb, "MB");
  info(label + ": peak RSS", figures.peak_mb, "MB");
  add(label + ": peak over before, per line size",
      (figures.peak_mb - figures.before_mb) / static_cast<double>(mib), "x", 4, false);
  add(label + ": longest answer to another browser meanwhile", figures.longest_answer_ms, "ms", 250, false);
  add(label + ": the watching browser kept", figures.watcher_closed ? 0 : 1, "", 1, true);
}

// ---------------------------------------------------------------------------
// (k, l) Floods from many browsers at once: every browser sends its requests
// without waiting, then reads its answers, while another browser keeps
// asking and the server's agents and descriptors are sampled.

struct FloodFigures {
  double all_answered_s = 0;
  std::size_t succeeded = 0;
  std::size_t refused = 0;
  // Left unanswered when the server closed a flooding browser's connection.
  std::size_t unanswered = 0;
  double longest_answer_ms = 0;
  double cpu_s = 0;
  double peak_mb = 0;
  std::size_t most_agents = 0;
  std::size_t most_descriptors = 0;
  double stop_ms = 0;
};

// Samples the server's children and descriptors until stopped.
class ServerSampler {
public:
  explicit ServerSampler(const Server &server)
      : thread_([this, &server] {
          while (!done_) {
            most_agents_ = std::max(most_agents_.load(), server.children());
            most_descriptors_ = std::max(most_descriptors_.load(), server.descriptors());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~ServerSampler() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  std::size_t most_agents() const { return most_agents_; }
  std::size_t most_descriptors() const { return most_descriptors_; }

private:
  std::atomic<bool> done_ = false;
  std::atomic<std::size_t> most_agents_ = 0;
  std::atomic<std::size_t> most_descriptors_ = 0;
  std::thread thread_;
};

// `browsers` browsers send `each` requests `method` with `params_of(browser,
// request)` at once and read every answer; `other` is watched meanwhile.
FloodFigures flood(Server &server, AnswerWatch &other, int browsers, int each, const std::string &method,
                   const std::function<json(int, int)> &params_of) {
  std::vector<std::unique_ptr<Browser>> flooding;
  for (int b = 0; b < browsers; ++b)
    flooding.push_back(std::make_unique<Browser>(server.port()));
  FloodFigures figures;
  const double cpu_before = read_process(server.pid()).cpu_seconds;
  ServerSampler sampler(server);
  other.start();
  const auto started = Clock::now();
  for (int b = 0; b < browsers; ++b)
    for (int i = 0; i < each; ++i)
      flooding[b]->send(method, params_of(b, i));
  for (int b = 0; b < browsers; ++b) {
    for (int answered = 0; answered < each;) {
      std::optional<std::string> text = flooding[b]->next_text_if_open();
      if (!text) {
        figures.unanswered += static_cast<std::size_t>(each - answered);
        break;
      }
      json message = json::parse(*text);
      if (!message.contains("id"))
        continue;
      ++answered;
      ++(message.contains("result") ? figures.succeeded : figures.refused);
    }
  }
  figures.all_answered_s = std::chrono::duration<double>(Clock::now() - started).count();
  figures.longest_answer_ms = other.stop();
  sampler.stop();
  const ProcessTimes after = read_process(server.pid());
  figures.cpu_s = after.cpu_seconds - cpu_before;
  figures.peak_mb = after.peak_rss_mb;
  figures.most_agents = sampler.most_agents();
  figures.most_descriptors = sampler.most_descriptors();
  // The sessions the flood opened are still open; the server ends with them.
  figures.stop_ms = server.stop();
  return figures;
}

void report_flood(const std::string &label, const FloodFigures &figures, double longest_target_ms) {
  info(label + ": all answered after", figures.all_answered_s, "s");
  info(label + ": answered with a result", static_cast<double>(figures.succeeded), "");
  info(label + ": refused", static_cast<double>(figures.refused), "");
  info(label + ": left unanswered, the connection closed", static_cast<double>(figures.unanswered), "");
  add(label + ": longest answer to another browser meanwhile", figures.longest_answer_ms, "ms", longest_target_ms,
      false);
  info(label + ": server CPU", figures.cpu_s, "s");
  info(label + ": peak RSS", figures.peak_mb, "MB");
  info(label + ": most agents at once", static_cast<double>(figures.most_agents), "");
  info(label + ": most descriptors at once", static_cast<double>(figures.most_descriptors), "");
  add(label + ": SIGTERM to exit", figures.stop_ms, "ms", 10000, false);
}

// Subscriptions to conversations nobody has opened: each opens a session
// whose agent resumes it, in the server's directory.
FloodFigures subscription_flood(const Scratch &scratch, int browsers, int each) {
  const fs::path directory = scratch.path / "subscriptions";
  fs::create_directories(directory);
  std::ofstream(directory / "fake_scenario.json") << json::array({{{"serve", json::object()}}}).dump();
  Server server(directory, {});
  AnswerWatch other(server.port());
  return flood(server, other, browsers, each, "session.subscribe", [](int b, int i) {
    return json{{"session_id", "codex/flood-" + std::to_string(b) + "-" + std::to_string(i)}};
  });
}

// New sessions whose agents never answer, with the answer limit at 3 s so
// that the quiet checks of their waits run meanwhile; the other browser
// reads a file of a megabyte through a session of its own.
FloodFigures silent_creation_flood(const Scratch &scratch, int browsers, int each) {
  const fs::path silent = scratch.path / "silent";
  const fs::path reading = scratch.path / "reading";
  fs::create_directories(silent);
  fs::create_directories(reading);
  std::ofstream(silent / "fake_scenario.json") << json::array({{{"hang", true}}}).dump();
  std::ofstream(reading / "fake_scenario.json") << json::array({{{"serve", json::object()}}}).dump();
  std::ofstream(reading / "large.txt") << std::string(1024 * 1024, 'r');
  ::setenv("TIDEWHARF_LIMITS", "agent_answer_timeout=3s", 1);
  Server server(scratch.path, {});
  ::unsetenv("TIDEWHARF_LIMITS");
  Browser reader(server.port());
  json created = reader.call("create_session", {{"agent_id", "codex"}, {"cwd", reading.string()}});
  const std::string session_id = created.value("result", json::object()).value("session_id", "");
  if (session_id.empty())
    die("create_session failed: " + created.dump());
  const json read = {{"session_id", session_id},
                     {"thread_id", session_id.substr(std::string("codex/").size())},
                     {"path", (reading / "large.txt").string()}};
  AnswerWatch other(server.port(), "session.read_file", read);
  return flood(server, other, browsers, each, "create_session", [&](int, int) {
    return json{{"agent_id", "codex"}, {"cwd", silent.string()}};
  });
}

// (p) A page reloaded with `tabs` tabs reopens them all at once, each agent
// taking `start_ms` to start and a browser's agents starting a few at a time
// (agent_starts_per_connection); meanwhile the person asks for a new
// session. The figures: the time to that session's answer, and to the moment
// every tab's agent has started (has read the request to resume its
// conversation).
struct ReopenFigures {
  double new_session_ms = 0;
  double all_tabs_ms = 0;
};

// How many agents that fake `log` records have read a request `method`.
int requests_read(const fs::path &log, const std::string &method) {
  std::ifstream file(log);
  int count = 0;
  for (std::string line; std::getline(file, line);) {
    const json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "received" &&
        event.value("message", json::object()).value("method", "") == method)
      ++count;
  }
  return count;
}

ReopenFigures new_session_among_reopened_tabs(const Scratch &scratch, int tabs, int start_ms) {
  const fs::path reopened = scratch.path / "reopened";
  const fs::path asked = scratch.path / "asked";
  const fs::path log = scratch.path / "reopened.log";
  const json slow = json::array({{{"sleep_ms", start_ms}}, {{"serve", json::object()}}});
  for (const fs::path &directory : {reopened, asked}) {
    fs::create_directories(directory);
    std::ofstream(directory / "fake_scenario.json") << slow.dump();
  }
  ::setenv("TIDEWHARF_FAKE_LOG", log.c_str(), 1);
  Server server(reopened, {});
  ::unsetenv("TIDEWHARF_FAKE_LOG");
  Browser browser(server.port());
  const auto started = Clock::now();
  auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
  for (int i = 0; i < tabs; ++i)
    browser.send("session.subscribe", {{"session_id", "codex/reopened-" + std::to_string(i)}});
  const int creating = browser.send("create_session", {{"agent_id", "codex"}, {"cwd", asked.string()}});
  ReopenFigures figures;
  for (;;) {
    json message = browser.next();
    if (message.value("id", json()) != creating)
      continue;
    if (!message.contains("result"))
      die("create_session failed: " + message.dump());
    figures.new_session_ms = since_start();
    break;
  }
  // The browser is not read meanwhile: what it is sent waits in the socket,
  // well within the time the server gives it to answer a ping.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (requests_read(log, "thread/resume") < tabs) {
    if (Clock::now() > deadline)
      die("the reopened tabs' agents did not all start within 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  figures.all_tabs_ms = since_start();
  return figures;
}

// (m) A browser on a slow link opens many tabs of large documents at once: it
// reads at a fixed pace through a small receive buffer, as over a slow
// network, and answers pings. How many tabs it loads, whether it is closed,
// how long the load takes and how much the server grows meanwhile.

// A TCP socket read at a fixed pace, as over a slow link: a read takes at
// most what the pace allows since the first read.
class PacedSocket {
public:
  using executor_type = asio::ip::tcp::socket::executor_type;
  using next_layer_type = asio::ip::tcp::socket;

  PacedSocket(asio::io_context &context, double bytes_per_second)
      : socket_(context), pace_(bytes_per_second) {}

  next_layer_type &next_layer() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  template <class Buffers> std::size_t read_some(const Buffers &buffers) {
    beast::error_code error;
    const std::size_t count = read_some(buffers, error);
    if (error)
      throw beast::system_error(error);
    return count;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers &buffers, beast::error_code &error) {
    if (!started_) {
      started_ = true;
      start_ = Clock::now();
    }
    for (;;) {
      const double allowed =
          pace_ * std::chrono::duration<double>(Clock::now() - start_).count() - taken_;
      if (allowed >= 1) {
        const auto most = static_cast<std::size_t>(std::min(allowed, 16384.0));
        const std::size_t count =
            socket_.read_some(asio::buffer(beast::buffers_front(buffers), most), error);
        taken_ += static_cast<double>(count);
        return count;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>((1 - allowed) / pace_));
    }
  }
  template <class Buffers> std::size_t write_some(const Buffers &buffers) {
    return socket_.write_some(buffers);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers &buffers, beast::error_code &error) {
    return socket_.write_some(buffers, error);
  }

private:
  asio::ip::tcp::socket socket_;
  double pace_;
  bool started_ = false;
  Clock::time_point start_;
  double taken_ = 0;
};

void teardown(beast::role_type role, PacedSocket &socket, beast::error_code &error) {
  beast::websocket::teardown(role, socket.next_layer(), error);
}

struct SlowLoad {
  std::size_t loaded = 0;
  bool closed = false;
  double seconds = 0;
  double growth_mb = 0;
};

SlowLoad slow_link_load(const Scratch &scratch, int tabs, std::size_t document_bytes,
                        double bytes_per_second) {
  // The sessions' agents never start: the prompts stay in their queues and
  // make the documents.
  const fs::path directory = scratch.path / "slow";
  fs::create_directories(directory);
  std::ofstream(directory / "fake_scenario.json") << json::array({{{"hang", true}}}).dump();
  ::setenv("TIDEWHARF_LIMITS", "agent_answer_timeout=30min", 1);
  Server server(directory, {});
  ::unsetenv("TIDEWHARF_LIMITS");
  Browser creator(server.port());
  std::vector<std::string> ids;
  for (int tab = 0; tab < tabs; ++tab) {
    ids.push_back("codex/slow-" + std::to_string(tab));
    subscribe(creator, ids.back());
    json queued = creator.call("session.queue_message",
                               {{"session_id", ids.back()},
                                {"text", std::string(document_bytes, static_cast<char>('a' + tab % 26))}});
    if (!queued.contains("result"))
      die("session.queue_message failed: " + queued.dump().substr(0, 300));
  }

  const double before_mb = read_process(server.pid()).rss_mb;
  std::atomic<bool> done = false;
  std::atomic<double> most_mb = before_mb;
  std::thread sampler([&] {
    while (!done) {
      most_mb = std::max(most_mb.load(), read_process(server.pid()).rss_mb);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  asio::io_context context;
  websocket::stream<PacedSocket> reader(context, bytes_per_second);
  // A slow link holds little in flight.
  reader.next_layer().next_layer().open(asio::ip::tcp::v4());
  reader.next_layer().next_layer().set_option(asio::socket_base::receive_buffer_size(128 * 1024));
  open_websocket(reader, server.port());
  const auto started = Clock::now();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    reader.write(asio::buffer(json{{"jsonrpc", "2.0"},
                                   {"id", i},
                                   {"method", "session.subscribe"},
                                   {"params", {{"session_id", ids[i]}}}}
                                  .dump()));
  }
  constexpr std::string_view whole_document =
      R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":[{"op":"replace","path":"","value":)";
  SlowLoad load;
  beast::flat_buffer buffer;
  while (load.loaded < ids.size()) {
    beast::error_code error;
    buffer.clear();
    reader.read(buffer, error);
    if (error) {
      load.closed = true;
      break;
    }
    const std::string_view text(static_cast<const char *>(buffer.data().data()), buffer.size());
    load.loaded += text.starts_with(whole_document) && text.size() > document_bytes;
  }
  load.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  done = true;
  sampler.join();
  load.growth_mb = most_mb - before_mb;
  return load;
}

// (n) One turn of deltas to five browsers, with no other WebSocket open and
// with many that say nothing.
void report_idle_connections(const Scratch &scratch, std::size_t count, std::size_t idle) {
  // The turn's cost alone: the idle ones are not pinged while it runs.
  ::setenv("TIDEWHARF_LIMITS", "ping_interval=10min,pong_timeout=20min", 1);
  const StreamFigures alone = stream(scratch, "n0", 1, 5, count, 0, 0, true);
  const StreamFigures among = stream(scratch, "n1", 1, 5, count, 0, idle, true);
  ::unsetenv("TIDEWHARF_LIMITS");
  const std::string label = "(n) a turn of " + std::to_string(count) + " deltas to 5 browsers";
  const std::string with = ", " + std::to_string(idle) + " idle WebSockets";
  info(label + ": server CPU", alone.cpu_s, "s");
  info(label + with + ": server CPU", among.cpu_s, "s");
  add(label + with + ": CPU over none", among.cpu_s / alone.cpu_s, "x", 1.5, false);
  info(label + ": longest get_cwd meanwhile", alone.longest_answer_ms, "ms");
  add(label + with + ": longest get_cwd meanwhile", among.longest_answer_ms, "ms", 250, false);
  add(label + with + ": every delta, in order", among.complete_in_order ? 1 : 0, "", 1, true);
}

// (o) WebSockets that open, say nothing, and open again as soon as they are
// closed or refused, more of them than the server takes, while a browser
// loads the page and opens its own WebSocket again and again.

class ReconnectingSockets {
public:
  ReconnectingSockets(std::uint16_t port, std::size_t count) : port_(port) {
    for (std::size_t i = 0; i < count; ++i)
      open();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ReconnectingSockets() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  std::size_t openings() const { return openings_; }

private:
  using Socket = websocket::stream<asio::ip::tcp::socket>;

  void open() {
    ++openings_;
    auto socket = std::make_shared<Socket>(context_);
    socket->set_option(websocket::stream_base::decorator([port = port_](websocket::request_type &request) {
      request.set(beast::http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    beast::get_lowest_layer(*socket).async_connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port_), [this, socket](beast::error_code error) {
          if (error)
            return open();
          socket->async_handshake("127.0.0.1:" + std::to_string(port_), "/ws",
                                  [this, socket](beast::error_code failed) {
                                    if (failed)
                                      return open();
                                    wait_for_close(socket);
                                  });
        });
  }
  void wait_for_close(std::shared_ptr<Socket> socket) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    socket->async_read(*buffer, [this, socket, buffer](beast::error_code error, std::size_t) {
      if (error)
        return open();
      wait_for_close(socket);
    });
  }

  std::uint16_t port_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{context_.get_executor()};
  std::atomic<std::size_t> openings_ = 0;
  std::thread thread_;
};

// The page and a WebSocket answering get_cwd, as a browser opens them; the
// time it took, or none when the server refused either.
std::optional<double> browser_gets_in(std::uint16_t port) {
  const auto started = Clock::now();
  try {
    asio::io_context context;
    beast::tcp_stream page(context);
    page.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, "/", 11);
    request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    beast::http::write(page, request);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> answer;
    beast::http::read(page, buffer, answer);
    if (answer.result() != beast::http::status::ok)
      return std::nullopt;
    websocket::stream<asio::ip::tcp::socket> socket(context);
    open_websocket(socket, port);
    socket.write(asio::buffer(std::string(R"({"jsonrpc":"2.0","id":1,"method":"get_cwd"})")));
    buffer.clear();
    socket.read(buffer);
  } catch (const beast::system_error &) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

void report_crowded_server(const Scratch &scratch, std::size_t sockets, int tries) {
  ::setenv("TIDEWHARF_LIMITS", "connections=768", 1);
  Server server(scratch.path, {});
  ::unsetenv("TIDEWHARF_LIMITS");
  ReconnectingSockets crowd(server.port(), sockets);
  // Until the crowd has filled the server and is being turned away.
  while (crowd.openings() < 2 * sockets)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int got_in = 0;
  double longest_ms = 0;
  for (int i = 0; i < tries; ++i) {
    if (auto took = browser_gets_in(server.port())) {
      ++got_in;
      longest_ms = std::max(longest_ms, *took);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::string label = "(o) " + std::to_string(sockets) + " idle WebSockets that reopen, connections 768";
  add(label + ": a browser got in (page and WebSocket), of " + std::to_string(tries), got_in, "", tries, true);
  add(label + ": the longest it took", longest_ms, "ms", 1000, false);
  info(label + ": their openings meanwhile", static_cast<double>(crowd.openings()), "");
}

double median_start(const Scratch &scratch,
                    const std::vector<std::string> &extra, int starts) {
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    Server server(scratch.path, extra);
    times.push_back(server.start_ms());
  }
  return percentile(times, 0.5);
}

// The machine's own floor for starting a program: /bin/true started the way
// the server is (standard streams set up alike, standard error a pipe),
// timed from the spawn to the end of its standard error.
double true_start_ms(const Scratch &scratch) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    die("pipe");
  std::string program = "/bin/true";
  char *argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.path.c_str());
  pid_t pid = 0;
  const auto started = Clock::now();
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
    die("cannot start /bin/true");
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  char chunk[256];
  while (::read(pipe_fds[0], chunk, sizeof chunk) > 0) {
  }
  const double elapsed =
      std::chrono::duration<double, std::milli>(Clock::now() - started)
          .count();
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return elapsed;
}

struct StartTimes {
  double server_ms = 0;
  double true_ms = 0;
};

// The server's start beside /bin/true's, taken in turn so that the load of
// the machine falls on both alike.
StartTimes start_beside_true(const Scratch &scratch, int starts) {
  std::vector<double> server_times, true_times;
  for (int i = 0; i < starts; ++i) {
    true_times.push_back(true_start_ms(scratch));
    Server server(scratch.path, {});
    server_times.push_back(server.start_ms());
  }
  return {percentile(server_times, 0.5), percentile(true_times, 0.5)};
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

} // namespace

int main(int argc, char **argv) {
  bool quick = false;
  std::string chosen;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--quick")
      quick = true;
    else
      chosen += argument;
  }
  auto runs = [&](char scenario) {
    return chosen.empty() || chosen.find(scenario) != std::string::npos;
  };
  ::signal(SIGPIPE, SIG_IGN);
  Scratch scratch;
  const double load_before = load_average();

  const std::size_t flood = quick ? 20000 : 200000;
  if (runs('a')) {
    StreamFigures a = stream(scratch, "a", 1, 3, flood, 0);
    add("(a) deltas/s to each of 3 browsers", a.deltas_per_second, "/s", 100000,
        true);
    add("(a) every delta, in order", a.complete_in_order ? 1 : 0, "", 1, true);
    info("(a) p50 delay", a.p50_ms, "ms");
    info("(a) p99 delay", a.p99_ms, "ms");
    info("(a) server CPU per 100k deltas", a.cpu_per_100k, "s");
    info("(a) server RSS after", a.rss_mb, "MB");
  }

  if (runs('b')) {
    const std::size_t paced = quick ? 200 : 1000;
    StreamFigures b = stream(scratch, "b", 10, 3, paced, 200);
    add("(b) p50 delay, 10 sessions x 3 browsers, 2000/s", b.p50_ms, "ms", 0.3,
        false);
    add("(b) p99 delay", b.p99_ms, "ms", 1.0, false);
    info("(b) max delay", b.max_ms, "ms");
    add("(b) every delta, in order", b.complete_in_order ? 1 : 0, "", 1, true);
    info("(b) server CPU per 100k deltas", b.cpu_per_100k, "s");
  }

  if (runs('c'))
    memory(scratch, 20, 100);

  if (runs('d')) {
    const int starts = quick ? 9 : 31;
    const StartTimes plain = start_beside_true(scratch, starts);
    add("(d) exec to listening, plain (median of " + std::to_string(starts) +
            ")",
        plain.server_ms, "ms", 10, false);
    info("(d) /bin/true started the same way", plain.true_ms, "ms");
    add("(d) exec to listening over /bin/true", plain.server_ms / plain.true_ms,
        "x", 2, false);
    add("(d) exec to listening, self-signed TLS",
        median_start(scratch, {"--tls-self-signed"}, starts), "ms", 30, false);
  }

  if (runs('e')) {
    // 10,000 turns of 20 kB: a transcript of 200 MB; a tenth of it for 20 MB.
    const std::size_t turns = quick ? 2000 : 10000;
    const OpenFigures small = open_claude_transcript(scratch, turns / 10, 20000);
    const OpenFigures large = open_claude_transcript(scratch, turns, 20000);
    report_open("(e) Claude Code transcript", small, large);
  }

  if (runs('f')) {
    // 5,000 items of 40 kB in 50 pages: 200 MB; 5 pages of them for 20 MB.
    const std::size_t item_bytes = quick ? 8000 : 40000;
    const OpenFigures small = open_codex_history(scratch, 5, item_bytes);
    const OpenFigures large = open_codex_history(scratch, 50, item_bytes);
    report_open("(f) Codex history", small, large);
  }

  if (runs('g')) {
    report_long_line(scratch, quick ? 10 : 40);
    report_long_line(scratch, quick ? 25 : 100);
  }

  if (runs('h')) {
    // 100 records of 2 MB: 200 MB of text in a hundred messages.
    const OpenFigures figures = open_long_records(scratch, quick ? 25 : 100, 2000000);
    const std::string label = "(h) Claude Code transcript of " + std::to_string(quick ? 25 : 100) + " records of 2 MB";
    info(label + ": time to the first document", figures.first_document_ms, "ms");
    info(label + ": idle RSS", figures.idle_mb, "MB");
    info(label + ": peak RSS", figures.peak_mb, "MB");
    info(label + ": document", figures.document_mb, "MB");
    add(label + ": peak over idle + 4 x document", figures.peak_mb / (figures.idle_mb + 4 * figures.document_mb), "x",
        1, false);
    add(label + ": longest answer to another browser meanwhile", figures.longest_answer_ms, "ms", 250, false);
  }

  if (runs('i')) {
    const std::size_t turns = quick ? 2000 : 10000;
    const LongSession i = long_session(scratch, turns);
    const std::string label = "(i) one session, " + std::to_string(turns) +
                              " turns after " + std::to_string(turns) + ": ";
    add(label + "growth per turn", i.growth_bytes_per_turn, "B", 20, false);
    info(label + "RSS", i.rss_mb, "MB");
    info(label + "server CPU per turn", i.cpu_ms_per_turn, "ms");
  }

  if (runs('j'))
    add("(j) an agent flooding standard error: server CPU",
        stderr_flood_share(scratch, quick ? 3 : 10) * 100, "%", 5, false);

  if (runs('k')) {
    const int browsers = quick ? 32 : 256;
    const int each = quick ? 16 : 128;
    report_flood("(k) " + std::to_string(browsers) + " browsers x " + std::to_string(each) + " subscriptions",
                 subscription_flood(scratch, browsers, each), 1000);
  }

  if (runs('l')) {
    const int browsers = quick ? 32 : 256;
    const int each = quick ? 16 : 128;
    report_flood("(l) " + std::to_string(browsers) + " browsers x " + std::to_string(each) + " silent new sessions",
                 silent_creation_flood(scratch, browsers, each), 1000);
  }

  if (runs('p')) {
    const int tabs = quick ? 20 : 40;
    const int start_ms = quick ? 200 : 500;
    const ReopenFigures p = new_session_among_reopened_tabs(scratch, tabs, start_ms);
    const std::string label = "(p) " + std::to_string(tabs) + " tabs reopened, agents starting in " +
                              std::to_string(start_ms) + " ms";
    // A slot comes free within one start, then the session's own start; half
    // a second more for starting the processes on a loaded machine.
    add(label + ": a new session's answer", p.new_session_ms, "ms", 2.0 * start_ms + 500, false);
    info(label + ": every tab's agent started", p.all_tabs_ms, "ms");
  }

  if (runs('m')) {
    const int tabs = quick ? 10 : 40;
    constexpr double kMegabyte = 1000.0 * 1000.0;
    const SlowLoad load = slow_link_load(scratch, tabs, 2'000'000, kMegabyte);
    const std::string label = "(m) " + std::to_string(tabs) + " tabs of 2 MB read at 1 MB/s";
    add(label + ": tabs loaded", static_cast<double>(load.loaded), "", tabs, true);
    add(label + ": the browser kept", load.closed ? 0 : 1, "", 1, true);
    info(label + ": time to load", load.seconds, "s");
    // outgoing_bytes, 48 MiB.
    add(label + ": server growth meanwhile", load.growth_mb, "MB", 48 * 1.048576, false);
  }

  if (runs('n'))
    report_idle_connections(scratch, quick ? 5000 : 20000, quick ? 2000 : 12000);

  if (runs('o'))
    report_crowded_server(scratch, 900, quick ? 20 : 100);

  std::printf("%-68s %12s %-4s %10s %8s %s\n", "figure", "value", "", "target",
              "ratio", "");
  for (const Row &row : rows) {
    if (row.target == 0) {
      std::printf("%-68s %12.3f %-4s %10s %8s\n", row.figure.c_str(), row.value,
                  row.unit.c_str(), "-", "-");
      continue;
    }
    const bool met =
        row.at_least ? row.value >= row.target : row.value <= row.target;
    std::printf("%-68s %12.3f %-4s %s%9.3f %8.2f %s\n", row.figure.c_str(),
                row.value, row.unit.c_str(),
                row.at_least ? ">=" : "<=", row.target, row.value / row.target,
                met ? "met" : "MISSED");
  }
  std::printf("load average %.1f before, %.1f after; %u cores\n", load_before,
              load_average(), std::thread::hardware_concurrency());
  for (const auto &note : notes)
    std::printf("note: %s\n", note.c_str());
  return 0;
}
