// The whole road measured from outside: the real server as a child process,
// browsers as WebSocket clients on loopback, the fake agent playing Claude
// Code and streaming stamped text deltas. Prints one table: each figure, its
// target and their ratio.
//
//   tidewharf_e2e_bench [--quick] [a] [b] [c] [d]
//
// names the scenarios to run (all by default); --quick runs smaller ones.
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
#include <iostream>
#include <map>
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
    if (line.rfind("RssFile:", 0) == 0)
      times.file_mb = std::stod(line.substr(8)) / 1024.0;
    if (line.rfind("RssAnon:", 0) == 0)
      times.anonymous_mb = std::stod(line.substr(8)) / 1024.0;
  }
  return times;
}

class Server {
public:
  Server(const fs::path &directory, const std::vector<std::string> &extra) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      die("pipe");
    std::vector<std::string> arguments = {TIDEWHARF_SERVER_BIN, "--port", "0"};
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
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    drain_.join();
    ::close(log_fd_);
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

private:
  pid_t pid_ = 0;
  int log_fd_ = -1;
  std::string log_;
  std::uint16_t port_ = 0;
  double start_ms_ = 0;
  std::thread drain_;
};

// ---------------------------------------------------------------------------
// A browser tab.

class Browser {
public:
  explicit Browser(std::uint16_t port) : socket_(context_) {
    asio::ip::tcp::resolver resolver(context_);
    asio::connect(socket_.next_layer(),
                  resolver.resolve("127.0.0.1", std::to_string(port)));
    socket_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    socket_.set_option(websocket::stream_base::decorator(
        [port](websocket::request_type &request) {
          request.set(beast::http::field::origin,
                      "http://127.0.0.1:" + std::to_string(port));
        }));
    socket_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }

  int send(const std::string &method, const json &params) {
    int id = next_id_++;
    socket_.write(asio::buffer(json{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
                                   .dump()));
    return id;
  }

  std::string next_text() {
    buffer_.clear();
    beast::error_code error;
    socket_.read(buffer_, error);
    if (error)
      die("a browser lost its connection: " + error.message());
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

// (a) and (b): `sessions` sessions of `browsers` browsers each; every
// session's agent streams `count` deltas at `per_second` (0: as fast as it
// can).
struct StreamFigures {
  double deltas_per_second = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double cpu_per_100k = 0;
  double rss_mb = 0;
  bool complete_in_order = true;
};

StreamFigures stream(const Scratch &scratch, const std::string &name,
                     std::size_t sessions, std::size_t browsers,
                     std::size_t count, double per_second) {
  Server server(scratch.path, {});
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
  figures.cpu_per_100k =
      (after.cpu_seconds - before.cpu_seconds) * 100000.0 / total;
  figures.rss_mb = after.rss_mb;
  for (auto &tab : tabs)
    tab->close();
  return figures;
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
  add("(c) idle RSS", idle.rss_mb, "MB", 15, false);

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
  // What closed sessions leave behind grows with every round; what their
  // first use costs once does not.
  const RoundMemory second = fill_and_close(server, scratch, "second", sessions, messages);
  info("(c) RSS after a second round closes", second.closed.rss_mb, "MB");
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
    const int starts = quick ? 5 : 15;
    add("(d) exec to listening, plain (median of " + std::to_string(starts) +
            ")",
        median_start(scratch, {}, starts), "ms", 10, false);
    add("(d) exec to listening, self-signed TLS",
        median_start(scratch, {"--tls-self-signed"}, starts), "ms", 30, false);
  }

  std::printf("%-52s %12s %-4s %10s %8s %s\n", "figure", "value", "", "target",
              "ratio", "");
  for (const Row &row : rows) {
    if (row.target == 0) {
      std::printf("%-52s %12.3f %-4s %10s %8s\n", row.figure.c_str(), row.value,
                  row.unit.c_str(), "-", "-");
      continue;
    }
    const bool met =
        row.at_least ? row.value >= row.target : row.value <= row.target;
    std::printf("%-52s %12.3f %-4s %s%9.3f %8.2f %s\n", row.figure.c_str(),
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
