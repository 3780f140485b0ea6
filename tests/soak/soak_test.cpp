// The soak: the real program with twenty sessions of the fake agent, half
// playing Claude Code and half Codex (the two agents a browser can start a
// session with). First one browser stops reading while its session floods
// it; then the others run together, their turns crashing, stalling, writing
// garbage or asking for approval at random, their browsers dropping and
// coming back mid-turn and mid-approval. At the end: no agent process is
// left, the server holds as many descriptors as when it started and about
// the memory it held after the warm-up, every prompt reached an agent
// exactly once or is shown as failed, every session has come to rest, every
// browser's document is the session's, and the server still answers.
//
// The sessions run TIDEWHARF_SOAK_SECONDS after the flood (60 by default, as
// the test command runs them; an hour by hand with 3600), from the seed
// TIDEWHARF_SOAK_SEED (a fresh one by default); the seed is printed, and
// repeated on every failure.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session_browser.hpp"
#include "support/ends_with_parent.hpp"
#include "support/fake_agent_log.hpp"
#include "support/patch_operations.hpp"

namespace tidewharf::soak_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing_support::FakeAgents;
using testing_support::WsClient;
using testing_support::kPatience;

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::stoull(text) : fallback;
}

// A member of a JSON object, or `fallback` when there is no such object or
// member.
json member(const json& object, const std::string& key, json fallback = nullptr) {
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  return found == object.end() ? fallback : *found;
}

// ---------------------------------------------------------------------------
// The server as a plain child process; its log goes to a file, so that it
// never waits for the test to read it.
// ---------------------------------------------------------------------------

class SoakServer {
 public:
  explicit SoakServer(const fs::path& log) : log_(log) {
    const pid_t test_program = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      testing_support::end_with_parent(test_program);
      int null = ::open("/dev/null", O_RDWR);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(out, 2);
      ::execl(TIDEWHARF_SERVER_BIN, TIDEWHARF_SERVER_BIN, "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SoakServer() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string log() const {
    std::ifstream file(log_);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  std::uint16_t port() {
    const std::regex url(R"(Tidewharf is listening at\nhttp://127\.0\.0\.1:(\d+)\n)");
    std::smatch match;
    std::string text;
    const bool found = testing_support::eventually([&] {
      text = log();
      return std::regex_search(text, match, url);
    }, std::chrono::duration_cast<std::chrono::seconds>(kPatience));
    return found ? static_cast<std::uint16_t>(std::stoi(match[1])) : 0;
  }

  int pid() const { return pid_; }

  // What each open descriptor names, from the process table.
  std::vector<std::string> descriptors() const {
    std::vector<std::string> open;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    if (DIR* directory = ::opendir(folder.c_str())) {
      while (dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::error_code gone;
        const fs::path target = fs::read_symlink(folder + "/" + entry->d_name, gone);
        // Closed between the listing and the look: it was a passing one.
        if (gone) continue;
        open.push_back(std::string(entry->d_name) + " " + target.string());
      }
      ::closedir(directory);
    }
    return open;
  }

  // Resident memory in kB.
  std::size_t rss_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    }
    return 0;
  }

  // Every living process whose parent is the server.
  std::vector<int> children() const {
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      if (!std::getline(stat, text)) continue;
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      if (parent == pid_ && state != 'Z') found.push_back(pid);
    }
    ::closedir(proc);
    return found;
  }

  // Ctrl-C, and the exit status once the program has ended.
  int interrupt_and_wait() {
    ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

 private:
  fs::path log_;
  int pid_ = -1;
  bool waited_ = false;
};

// ---------------------------------------------------------------------------
// A browser tab on one session: it may drop its connection and come back,
// and it keeps the session's document as it learns it from the patches.
// ---------------------------------------------------------------------------

class Tab {
 public:
  // A tab that `stalls` reads only when the test reads it; any other reads
  // all the time, as a browser's network stack does.
  explicit Tab(std::uint16_t port, bool stalls = false) : port_(port), stalls_(stalls) { connect(); }

  int send(const std::string& method, const json& params) {
    const int id = next_id_++;
    client_->send_text(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    return id;
  }

  // The next message, or null when the connection has ended.
  json read() {
    auto [error, text] = client_->read();
    if (error) {
      last_error_ = error;
      return nullptr;
    }
    auto message = json::parse(text, nullptr, false);
    return message.is_discarded() ? json() : message;
  }

  // Reads until the reply to `id`, applying the patches that come first.
  json reply_to(int id) {
    for (;;) {
      json message = read();
      if (!message.is_object()) return nullptr;
      if (member(message, "id") == id) return message;
      if (message.contains("id")) continue;  // the reply to a control sent before
      if (!apply(message)) return nullptr;
    }
  }

  // Applies one session.patch notice; false when it was none or did not
  // apply.
  bool apply(const json& message) {
    if (member(message, "method") != "session.patch") {
      ADD_FAILURE() << "not a patch: " << message.dump().substr(0, 500);
      return false;
    }
    const json& patch = message["params"]["patch"];
    if (patch.is_null()) return false;
    auto operations = testing_support::operations_from(patch);
    if (!operations || !apply_patch(document, *operations).ok()) {
      ADD_FAILURE() << "a patch the browser cannot apply: " << patch.dump().substr(0, 500);
      return false;
    }
    return true;
  }

  // Subscribes (again) and takes the whole document.
  bool subscribe(const std::string& session_id) {
    const json reply = reply_to(send("session.subscribe", {{"session_id", session_id}}));
    if (member(reply, "result") != json({{"success", true}})) {
      ADD_FAILURE() << "subscribe: " << reply.dump();
      return false;
    }
    const json first = read();
    if (!first.is_object()) return false;
    document = testing_support::whole_document(first, session_id);
    return document.is_object();
  }

  // Drops the connection, as a browser whose network fails, and opens a
  // new one subscribed to the session.
  bool reconnect(const std::string& session_id) {
    client_.reset();
    connect();
    return subscribe(session_id);
  }

  WsClient& client() { return *client_; }
  boost::system::error_code last_error() const { return last_error_; }

  json document;

 private:
  void connect() {
    client_ = std::make_unique<WsClient>(port_);
    client_->set_reads_in_background(!stalls_);
    client_->set_answers_pings_while_sending(true);
    client_->accept_any_size();
  }

  std::uint16_t port_;
  bool stalls_;
  std::unique_ptr<WsClient> client_;
  int next_id_ = 1;
  boost::system::error_code last_error_;
};

// ---------------------------------------------------------------------------
// What the fake agents play, and reading the document.
// ---------------------------------------------------------------------------

// A random list of what the agent does with each prompt.
json random_plays(std::mt19937_64& random) {
  // Codex offers a refusal that it settles itself, or one that the server
  // carries out by interrupting the turn first.
  const json decisions = random() % 2 == 0 ? json{"accept", "decline"} : json{"accept", "cancel"};
  json plays = json::array();
  for (int i = 0; i < 8; ++i) {
    const int pick = static_cast<int>(random() % 100);
    if (pick < 40) {
      plays.push_back({{"delay_ms", random() % 40}});
    } else if (pick < 62) {
      plays.push_back({{"ask", true}, {"decisions", decisions}});
    } else if (pick < 74) {
      plays.push_back({{"stall_ms", 100 + random() % 900}});
    } else if (pick < 84) {
      plays.push_back({{"exit", 1 + static_cast<int>(random() % 3)}, {"echo", random() % 2 == 0}});
    } else if (pick < 92) {
      plays.push_back({{"garbage", "this is not JSON {"}});
    } else {
      plays.push_back({{"text_deltas", {{"blocks", 1}, {"count", 20 + random() % 200}}}});
    }
  }
  return plays;
}

// The fake agent's scenario; a Codex thread is named after the run, so that
// no two sessions share an id.
json serving(const json& plays, int index = 0) {
  return json::array({{{"serve", {{"prompt_plays", plays}, {"codex_thread_id", "soak-thread-" + std::to_string(index)}}}}});
}

json main_thread(const json& document) {
  const json id = member(document, "main_thread_id");
  return id.is_string() ? member(member(document, "threads"), id.get<std::string>()) : json();
}

bool shows_error(const json& document) { return member(main_thread(document), "error").is_string(); }

bool flag(const json& document, const std::string& key, bool fallback) {
  const json value = member(document, key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

// The session is at rest: nothing runs, nothing loads, and nothing queued
// is waiting unless the session shows why.
bool at_rest(const json& document) {
  if (!document.is_object() || flag(document, "is_loading", true)) return false;
  const json threads = member(document, "threads", json::object());
  for (const auto& [id, thread] : threads.items()) {
    if (flag(thread, "is_active", false) || flag(thread, "is_loading", false) || flag(thread, "is_stopping", false)) {
      return false;
    }
  }
  if (shows_error(document)) return flag(document, "can_relaunch", false);
  return member(document, "queue", json::array()).empty();
}

// A tool message waiting for the user's answer.
std::optional<std::string> waiting_approval(const json& document) {
  for (const json& message : member(main_thread(document), "messages", json::array())) {
    if (flag(message, "needs_approval", false)) return member(message, "id", "").get<std::string>();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// One session's life in the soak.
// ---------------------------------------------------------------------------

struct SessionRun {
  int index = 0;
  std::string agent = "claude-code";
  fs::path work;
  std::string session_id;
  std::vector<std::string> prompts;  // every text queued, in order
  json final_document;
  std::string problem;  // what went wrong, when something did
  int relaunches = 0;
  int approvals = 0;
  int drops = 0;
};

class Soak {
 public:
  Soak(std::uint64_t seed, std::uint16_t port, const FakeAgents& fakes) : seed_(seed), port_(port), fakes_(fakes) {}

  void run_session(SessionRun& run) {
    std::mt19937_64 random(seed_ * 1000003 + run.index);
    run.work = fakes_.scratch.path / ("work-" + std::to_string(run.index));
    Tab tab(port_);
    if (run.index % 2 == 1) run.agent = "codex";
    if (!open(tab, run, serving(random_plays(random), run.index))) return;
    const std::string conversation = run.session_id.substr(run.agent.size() + 1);

    int turn = 0;
    while (!over_ && run.problem.empty()) {
      if (shows_error(tab.document)) {
        // Mostly the user starts the agent again; sometimes the session is
        // left failed.
        if (random() % 5 == 0) break;
        testing_support::write_scenario(run.work / "fake_scenario.json", serving(random_plays(random), run.index));
        if (run.agent == "claude-code") keep_transcript(conversation, run.work);
        tab.send("session.relaunch", {{"session_id", run.session_id}});
        ++run.relaunches;
        if (!follow(tab, run, [](const json& d) { return !flag(d, "can_relaunch", true); })) return;
        if (!settle(tab, run, conversation, random)) return;
        continue;
      }
      const std::string text = "soak " + std::to_string(run.index) + " turn " + std::to_string(turn++);
      run.prompts.push_back(text);
      const json queued = tab.reply_to(tab.send("session.queue_message", {{"session_id", run.session_id}, {"text", text}}));
      if (member(queued, "result") != json({{"success", true}})) {
        run.problem = "queue_message: " + queued.dump();
        return;
      }
      if (random() % 8 == 0) tab.send("session.stop", {{"session_id", run.session_id}});
      if (!settle(tab, run, conversation, random)) return;
    }
    // A browser that arrives now sees the document that this one built. A
    // patch may still be on its way to either tab (the session at rest can
    // still mark itself unread, say): a request answered to both takes each
    // past what the server sent it before, so only a lasting difference counts.
    run.final_document = tab.document;
    if (!run.problem.empty()) return;
    Tab late(port_);
    if (!late.subscribe(run.session_id)) {
      run.problem = "a late browser could not subscribe";
    } else {
      bool same = false;
      for (int round = 0; round < 5 && !same; ++round) {
        if (!tab.reply_to(tab.send("get_cwd", json::object())).is_object() ||
            !late.reply_to(late.send("get_cwd", json::object())).is_object()) {
          break;
        }
        same = late.document == tab.document;
      }
      if (!same) run.problem = "a late browser's document differs from the one the patches built";
    }
    run.final_document = tab.document;
  }

  // The flooded session: one browser reads everything, another stops
  // reading once subscribed, is closed by the server, comes back and ends
  // with the same document. The flood comes as turns that the reader follows
  // to their end before it asks for the next, so the reader keeps up at the
  // pace of whatever build runs it (a sanitized one is several times slower
  // than the agent's writing), while the stalled browser falls ever further
  // behind.
  void run_flood(SessionRun& run) {
    run.work = fakes_.scratch.path / "work-flood";
    // 13 turns of 100 rewrites of 64 kB: more than the per-browser bound of
    // 48 MB plus what the sockets hold, for a document of 13 such messages.
    constexpr std::uint64_t turns = 13;
    Tab reader(port_);
    const json rewrites = {{"count", setting("TIDEWHARF_SOAK_FLOOD_COUNT", 1300) / turns}, {"bytes", 65536}};
    if (!open(reader, run, serving(json::array({{{"rewrites", rewrites}}})))) return;
    Tab stalled(port_, /*stalls=*/true);
    if (!stalled.subscribe(run.session_id)) {
      run.problem = "the stalled browser could not subscribe";
      return;
    }
    for (std::uint64_t turn = 0; turn < turns; ++turn) {
      const std::string text = "soak flood " + std::to_string(turn);
      run.prompts.push_back(text);
      reader.reply_to(reader.send("session.queue_message", {{"session_id", run.session_id}, {"text", text}}));
      if (!follow(reader, run, at_rest)) return;
    }
    // The stalled browser reads what its socket still holds, then finds its
    // connection closed.
    for (;;) {
      json message = stalled.read();
      if (!message.is_object()) break;
    }
    if (stalled.last_error() == beast::error::timeout) {
      run.problem = "the server never closed the browser that stopped reading";
      return;
    }
    if (!stalled.reconnect(run.session_id)) {
      run.problem = "the stalled browser could not come back";
      return;
    }
    if (stalled.document != reader.document) run.problem = "the stalled browser's document differs after its return";
    run.final_document = reader.document;
  }

  // Each session ends its last turn and comes to rest.
  void finish() { over_ = true; }

 private:
  // Reads patches into the tab's document until `done` holds for it.
  template <class Done>
  bool follow(Tab& tab, SessionRun& run, Done done) {
    while (!done(tab.document)) {
      if (!run.problem.empty()) return false;
      json message = tab.read();
      if (!message.is_object()) {
        run.problem = "the connection ended: " + tab.last_error().message() + "; at rest " +
                      std::to_string(at_rest(tab.document)) + "; document " + tab.document.dump().substr(0, 3000);
        return false;
      }
      if (message.contains("id")) continue;  // the reply to a control sent meanwhile
      if (!tab.apply(message)) {
        run.problem = "a patch did not apply";
        return false;
      }
    }
    return true;
  }

  // Creates the session in the run's folder, whose fake agent plays
  // `scenario`, and follows it until it has loaded.
  bool open(Tab& tab, SessionRun& run, const json& scenario) {
    testing_support::write_scenario(run.work / "fake_scenario.json", scenario);
    const json created =
        tab.reply_to(tab.send("create_session", {{"agent_id", run.agent}, {"cwd", run.work.string()}}));
    const json id = member(member(created, "result"), "session_id");
    run.session_id = id.is_string() ? id.get<std::string>() : "";
    if (run.session_id.empty()) {
      run.problem = "create_session: " + created.dump();
      return false;
    }
    tab.document = testing_support::whole_document(tab.read(), run.session_id);
    return follow(tab, run, [](const json& d) { return !flag(d, "is_loading", true); });
  }

  // Follows the session until it is at rest, as a user would: answering
  // each approval (now and then after dropping the connection and coming
  // back) and dropping the connection now and then mid-turn.
  bool settle(Tab& tab, SessionRun& run, const std::string& conversation, std::mt19937_64& random) {
    std::set<std::string> answered;
    std::function<bool(const json&)> done = [&](const json& d) {
      if (at_rest(d)) return true;
      if (auto waiting = waiting_approval(d); waiting && answered.insert(*waiting).second) {
        ++run.approvals;
        if (random() % 3 == 0 && (++run.drops, !tab.reconnect(run.session_id))) {
          run.problem = "reconnecting mid-approval failed";
          return true;
        }
        tab.send("session.tool_respond", {{"session_id", run.session_id},
                                          {"thread_id", conversation},
                                          {"message_id", *waiting},
                                          {"allow", random() % 2 == 0}});
      } else if (random() % 40 == 0) {
        ++run.drops;
        if (!tab.reconnect(run.session_id)) {
          run.problem = "reconnecting mid-turn failed";
          return true;
        }
        // The whole document that came back is looked at as any other: it
        // may already be at rest, or hold an approval that arrived while the
        // browser was away, and then nothing more comes until it is
        // answered.
        return done(tab.document);
      }
      return false;
    };
    return follow(tab, run, done) && run.problem.empty();
  }

  // Claude Code keeps its conversations on disk, and a relaunch resumes one;
  // the fake keeps none, so the test leaves one prompt where Claude Code
  // would. (Codex resumes a thread by its id.)
  void keep_transcript(const std::string& conversation, const fs::path& work) {
    const fs::path project = fakes_.scratch.path / "claude" / "projects" / work.filename();
    fs::create_directories(project);
    std::ofstream(project / (conversation + ".jsonl"))
        << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", conversation}, {"cwd", work.string()},
                {"message", {{"role", "user"}, {"content", "hello"}}}}.dump()
        << "\n";
  }

  std::uint64_t seed_;
  std::uint16_t port_;
  const FakeAgents& fakes_;
  std::atomic<bool> over_ = false;
};

// How many times each prompt text reached an agent that took it (echoed
// it), over every fake process.
std::map<std::string, int> echoes(const fs::path& log) {
  std::map<std::string, int> counted;
  for (const json& event : testing_support::fake_events(log)) {
    if (event.value("event", "") != "echoed") continue;
    const std::string text = event["message"].dump();
    static const std::regex prompt(R"(soak (\d+ turn \d+|flood \d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), prompt); it != std::sregex_iterator(); ++it) {
      ++counted[it->str()];
    }
  }
  return counted;
}

TEST(Soak, SessionsSurviveCrashingAgentsAndDroppingBrowsers) {
  const std::uint64_t seed = setting("TIDEWHARF_SOAK_SEED", std::random_device{}());
  const std::uint64_t seconds = setting("TIDEWHARF_SOAK_SECONDS", 60);
  std::printf("Soak: seed %llu, %llu s (TIDEWHARF_SOAK_SEED, TIDEWHARF_SOAK_SECONDS)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seconds));
  SCOPED_TRACE("soak seed " + std::to_string(seed));

  FakeAgents fakes;
  // The sanitizer's quarantine of freed memory would hide what the server
  // really keeps; without it, the resident size follows what is in use.
  fakes.environment.set("ASAN_OPTIONS", "quarantine_size_mb=0:allocator_release_to_os_interval_ms=100");
  SoakServer server(fakes.scratch.path / "server.log");
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::vector<std::string> descriptors_at_start = server.descriptors();

  const auto start = Clock::now();
  Soak soak(seed, port, fakes);
  std::vector<SessionRun> runs(20);
  // The flood first, on its own: the server must close the browser that
  // stopped reading for the bound it went past, before that browser's
  // silence to pings would close it anyway, which traffic of the other
  // sessions on a loaded machine could bring about first.
  runs[0].index = 0;
  soak.run_flood(runs[0]);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    runs[i].index = static_cast<int>(i);
    threads.emplace_back([&, i] { soak.run_session(runs[i]); });
  }
  // The warm-up is the first fifth of the sessions' run.
  const auto warm = Clock::now() + std::chrono::seconds(seconds) / 5;
  std::this_thread::sleep_until(warm);
  const std::size_t warm_rss = server.rss_kb();
  std::this_thread::sleep_until(warm + std::chrono::seconds(seconds) * 4 / 5);
  soak.finish();
  for (auto& thread : threads) thread.join();
  const std::size_t final_rss = server.rss_kb();
  std::printf("Soak: resident memory %zu kB after the warm-up (%lld s), %zu kB at the end (%lld s)\n", warm_rss,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(warm - start).count()), final_rss,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()));
  EXPECT_LE(final_rss, warm_rss + warm_rss / 10) << "the server's memory grew past the warm-up by more than 10%";

  struct Tally {
    std::size_t prompts = 0;
    int relaunches = 0, approvals = 0, drops = 0;
  };
  std::map<std::string, Tally> tallies;
  for (const SessionRun& run : runs) {
    Tally& tally = tallies[run.agent];
    tally.prompts += run.prompts.size();
    tally.relaunches += run.relaunches;
    tally.approvals += run.approvals;
    tally.drops += run.drops;
  }
  for (const auto& [agent, tally] : tallies) {
    std::printf("Soak: %s: %zu prompts, %d relaunches after failures, %d approvals, %d dropped connections\n",
                agent.c_str(), tally.prompts, tally.relaunches, tally.approvals, tally.drops);
  }

  const std::string log = server.log();
  for (const SessionRun& run : runs) {
    EXPECT_TRUE(run.problem.empty()) << "session " << run.index << " (" << run.session_id << "): " << run.problem;
    if (!run.problem.empty()) continue;
    EXPECT_TRUE(at_rest(run.final_document)) << "session " << run.index << " is not at rest: "
                                             << run.final_document.dump().substr(0, 2000);
  }
  EXPECT_NE(log.find("WebSocket closed: the browser is not taking its messages."), std::string::npos);

  // Each prompt was taken by an agent exactly once, or is still queued on a
  // session that shows its failure.
  const auto taken = echoes(fakes.log);
  for (const SessionRun& run : runs) {
    if (!run.problem.empty()) continue;
    std::set<std::string> still_queued;
    for (const json& entry : member(run.final_document, "queue", json::array())) {
      if (member(entry, "text").is_string()) still_queued.insert(entry["text"].get<std::string>());
    }
    for (const std::string& text : run.prompts) {
      const int count = taken.contains(text) ? taken.at(text) : 0;
      if (still_queued.contains(text)) {
        EXPECT_EQ(count, 0) << text;
        EXPECT_TRUE(shows_error(run.final_document)) << text << " waits on a session without an error";
      } else {
        EXPECT_EQ(count, 1) << text << " was taken " << count << " times";
      }
    }
  }

  // Every session closed: no agent is left, and the server holds the
  // descriptors it held before the first browser came.
  {
    Tab control(port);
    std::set<std::string> closing;
    for (const SessionRun& run : runs) {
      if (run.session_id.empty()) continue;
      control.send("delete_session", {{"session_id", run.session_id}});
      closing.insert(run.session_id);
    }
    while (!closing.empty()) {
      const json note = control.read();
      ASSERT_TRUE(note.is_object()) << "the control browser lost its connection";
      const std::string method = note.value("method", "");
      if (method == "session.deleted" || method == "session.delete_failed") {
        closing.erase(member(member(note, "params"), "session_id", "").get<std::string>());
      }
    }
    // The server still answers.
    const json listing = control.reply_to(control.send("get_sessions", json::object()));
    EXPECT_TRUE(member(listing, "result").contains("sessions")) << listing.dump();
  }
  std::vector<int> left;
  EXPECT_TRUE(testing_support::eventually([&] {
    left = server.children();
    return left.empty();
  })) << left.size() << " agent processes are left";
  std::vector<std::string> descriptors;
  EXPECT_TRUE(testing_support::eventually([&] {
    descriptors = server.descriptors();
    // The start may have caught one the server was about to close; none is
    // open now that was not open then.
    return std::all_of(descriptors.begin(), descriptors.end(), [&](const std::string& descriptor) {
      return std::find(descriptors_at_start.begin(), descriptors_at_start.end(), descriptor) !=
             descriptors_at_start.end();
    });
  })) << "descriptors open now:\n" << testing::PrintToString(descriptors) << "\nat the start:\n"
      << testing::PrintToString(descriptors_at_start);

  const int status = server.interrupt_and_wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server ended with status " << status << "\n"
                                                              << server.log().substr(0, 20000);
}

}  // namespace
}  // namespace tidewharf::soak_test
