// The scripted fake agent: a stand-in for every agent program in tests.
//
// It picks its dialect from its command line the way the real programs are
// launched (Claude Code stream lines, Codex app-server lines, Copilot
// Content-Length frames, ACP lines) and plays the scenario named by
// TIDEWHARF_FAKE_SCENARIO (or by fake_scenario.json in its working
// directory): a JSON array of steps, each an object with one
// action (see kActions). It logs its command line, working directory, the
// descriptors it inherited, every message it reads and its other doings as
// JSON lines to TIDEWHARF_FAKE_LOG (its start with the number of other fakes
// its parent runs then), and every byte it receives to that path with
// ".stdin" appended.
//
// After the last step it reads standard input to its end and exits with 0.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ends_with_parent.hpp"

namespace {

using nlohmann::json;

enum class Dialect { Claude, Codex, Copilot, Acp };

const char* dialect_name(Dialect dialect) {
  switch (dialect) {
    case Dialect::Claude: return "claude";
    case Dialect::Codex: return "codex";
    case Dialect::Copilot: return "copilot";
    case Dialect::Acp: return "acp";
  }
  return "acp";
}

Dialect dialect_from(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == "--input-format" || argument == "--print") return Dialect::Claude;
    if (argument == "--headless" || argument == "--stdio") return Dialect::Copilot;
  }
  if (!arguments.empty() && arguments.front() == "app-server") return Dialect::Codex;
  return Dialect::Acp;
}

// A scenario file in the working directory, played instead of the one the
// environment names.
const char* const kLocalScenario = "fake_scenario.json";

int log_fd = -1;
int stdin_log_fd = -1;
Dialect dialect = Dialect::Acp;

// Writes of the "later" thread of serve and of the main loop never interleave.
std::mutex write_mutex;

void write_all(int fd, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(write_mutex);
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void log_event(json event) {
  if (log_fd < 0) return;
  write_all(log_fd, event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

[[noreturn]] void fail(int code, const std::string& why, json details = nullptr) {
  log_event({{"event", "failure"}, {"why", why}, {"details", std::move(details)}});
  std::string line = "fake agent: " + why + "\n";
  write_all(2, line);
  std::exit(code);
}

// Standard input, cut into messages of the dialect.
class Input {
 public:
  // The next message's text, or nullopt at the end of input.
  std::optional<std::string> next() {
    for (;;) {
      if (auto message = take()) return message;
      if (ended_) return std::nullopt;
      char chunk[65536];
      ssize_t count = ::read(0, chunk, sizeof chunk);
      if (count <= 0) {
        ended_ = true;
        continue;
      }
      if (stdin_log_fd >= 0) write_all(stdin_log_fd, std::string_view(chunk, count));
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
  }

 private:
  std::optional<std::string> take() {
    if (dialect != Dialect::Copilot) {
      std::size_t line_feed = buffer_.find('\n');
      if (line_feed == std::string::npos) {
        if (ended_ && !buffer_.empty()) return std::exchange(buffer_, {});
        return std::nullopt;
      }
      std::string line = buffer_.substr(0, line_feed);
      buffer_.erase(0, line_feed + 1);
      return line;
    }
    std::size_t header_end = buffer_.find("\r\n\r\n");
    if (header_end == std::string::npos) return std::nullopt;
    std::string headers = buffer_.substr(0, header_end);
    const std::string name = "Content-Length: ";
    if (headers.rfind(name, 0) != 0) fail(5, "bad header from the server", headers);
    std::size_t length = std::stoul(headers.substr(name.size()));
    if (buffer_.size() < header_end + 4 + length) return std::nullopt;
    std::string body = buffer_.substr(header_end + 4, length);
    buffer_.erase(0, header_end + 4 + length);
    return body;
  }

  std::string buffer_;
  bool ended_ = false;
};

Input input;

std::string frame(const json& message) {
  std::string body = message.dump();
  if (dialect == Dialect::Copilot) return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return body + "\n";
}

// The uuid of the last Claude Code user message read: the server's id of
// the prompt, which the program's echo carries.
json last_prompt_uuid;

// Reads the next message; nullopt at the end of input.
std::optional<json> receive() {
  auto text = input.next();
  if (!text) return std::nullopt;
  json message = json::parse(*text, nullptr, false);
  if (message.is_discarded()) fail(5, "the server sent invalid JSON", *text);
  log_event({{"event", "received"}, {"message", message}});
  if (dialect == Dialect::Claude && message.value("type", "") == "user") last_prompt_uuid = message.value("uuid", json());
  return message;
}

bool matches(const json& pattern, const json& value) {
  if (!pattern.is_object()) return pattern == value;
  if (!value.is_object()) return false;
  for (const auto& [key, expected] : pattern.items()) {
    auto found = value.find(key);
    if (found == value.end() || !matches(expected, *found)) return false;
  }
  return true;
}

json reply_to(const json& request, const json& step) {
  bool is_error = step.contains("error");
  const json& outcome = is_error ? step["error"] : step["result"];
  if (dialect == Dialect::Claude) {
    json response = {{"request_id", request.value("request_id", json())},
                     {"subtype", is_error ? "error" : "success"}};
    response[is_error ? "error" : "response"] = outcome;
    return {{"type", "control_response"}, {"response", response}};
  }
  return {{"jsonrpc", "2.0"}, {"id", request.value("id", json())}, {is_error ? "error" : "result", outcome}};
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

std::vector<int> open_descriptors() {
  std::vector<int> descriptors;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return descriptors;
  int own = ::dirfd(directory);
  while (dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) descriptors.push_back(fd);
  }
  ::closedir(directory);
  std::sort(descriptors.begin(), descriptors.end());
  return descriptors;
}

void drain_input() {
  while (receive()) {
  }
}

// ---------------------------------------------------------------------------
// Playing an agent program: handshakes and conversation openings.
//
// The step {"serve": options} answers every request of the server the way the
// real program of the dialect does, until input ends. Options (all optional):
//   "replies": {method: spec}   replaces the program's own reply; spec is
//       {"result": value}, {"error": value}, {"program": true} (the program's
//       own reply, for one call of an array), {"silent": true} (never answered),
//       {"exit": code, "stderr": text} (ends the program instead), {"spin":
//       true} (never answered, and the program uses a processor from then on,
//       logging {"event": "spinning"}), {"murmur_every_ms": n} (never
//       answered, and the program writes a line to standard error every n ms
//       from then on, logging {"event": "murmuring"}), or an array
//       of such specs used one per call (the last one repeats). A result or
//       error spec may add "wait_for_file": path: the answer then goes out
//       once the test has created that file, while serve reads on.
//   "before": {method: [message, ...]}  written before the reply to method.
//   "after": {method: [message, ...]}  written right after a reply to method
//       that goes out at once: the test sees the reply taken by what follows.
//   "claude_effective_sandbox": {key: value}  Claude Code reports these
//       sandbox keys as effective once a sandbox was applied, whatever it was.
//   "later": [{"wait_for_file": path, "send": [message, ...]}, ...]  written,
//       batch by batch, once the test has created each file. A batch with
//       "grow": {"pointer": p, "bytes": n} first appends n letters to the
//       text at the JSON pointer p of each of its messages (a line longer
//       than any scenario file), and logs {"event": "sent_later"} once the
//       batch is written.
//   "answer_prompts": {"delay_ms": n, "text_deltas": {...}}  Claude Code:
//       every user message read is, after n milliseconds, echoed with its
//       uuid, followed by the text of the step "text_deltas" when given, and
//       its turn ended with a successful result, as the real program does;
//   "claude_sessions": [id, ...]  the conversations Claude Code can resume;
//       any other --resume=<id> ends the program before its handshake.
//   "prompt_plays": [play, ...]  Claude Code: each user message read, Codex:
//       each "turn/start", plays the next play (the last one repeats), in
//       place of "answer_prompts". Codex's echo is the reply naming the turn,
//       "turn/started" and the user message item carrying the server's
//       clientUserMessageId; its turn ends with "turn/completed".
//       {"delay_ms": n}    the echo, then after n ms the turn's end;
//       {"ask": true}      the echo, then a permission request for a command
//                          (Codex offers the "decisions" given, by default
//                          accept and decline; "reason", any JSON, replaces
//                          the request's reason); the turn ends once the
//                          server answers it (Codex: interrupted when refused);
//       {"stall_ms": n}    the echo, then nothing read or written for n ms,
//                          then the turn's end;
//       {"hold": true}     the echo, then the turn stays open, reading on,
//                          until the server interrupts it;
//       {"exit": code}     the program ends mid-turn (after the echo when
//                          "echo" is true);
//       {"garbage": text}  the echo, then text that is no JSON;
//       {"text_deltas": how}  the echo, streamed text, the turn's end;
//       {"rewrites": {"count": N, "bytes": B}}  Claude Code: the echo, then one assistant
//                          message written N times over, each time with a
//                          new text of B bytes, then the turn's end: much
//                          traffic for a document that stays small.
//       An "interrupt" ("turn/interrupt") request is answered, withdraws the
//       open turn's permission request (Codex: "serverRequest/resolved") and
//       ends the turn. Every echo is logged as {"event": "echoed", "message":
//       the prompt's message (Codex: the turn's input)}. A Codex
//       "turn/steer" into the open turn is answered with its id and logged as
//       {"event": "steered", "message": its input}; the open turn never comes
//       to take that input, so an interrupt drops it, as Codex drops what a
//       stop overtook. A steer with no open turn of that id is refused.
//   "codex_thread_id": id  the thread a Codex "thread/start" opens, so that
//       the scenario's later messages can name it (else a new one each time).
//   "codex_thread_settings": {key: value}  replace those settings in Codex's
//       replies to "thread/start" and "thread/resume".
//   "codex_history": {thread id: [entry, ...]}  a thread's saved items,
//       newest first, each {"turnId", "item"}; "thread/items/list" hands
//       them out in pages of at most "codex_page_size" entries (default
//       100) with a cursor, as Codex does for a long history.
// Codex "fs/readFile" reads the file named and answers its bytes in Base64.
// Codex writes its messages without the "jsonrpc" member; Claude Code echoes
// every control_response it reads, as the real programs do.
// ---------------------------------------------------------------------------

std::vector<std::string> program_arguments;

std::string fake_id(const std::string& prefix) {
  static int next = 0;
  return prefix + "-" + std::to_string(++next);
}

// A thread id that no other fake process gives: Codex names its threads by
// UUID, and a server that runs several fakes keeps each thread a session.
std::string fresh_thread_id() {
  std::random_device device;
  char text[32];
  std::snprintf(text, sizeof text, "thread-%08x%08x", device(), device());
  return text;
}

// Claude Code's settings as its settings requests see them: what
// apply_flag_settings applied (top-level keys replaced), reported back as
// the flag source and, as the real program does, as exactly the effective
// sandbox and permissions.
json claude_flag_settings = json::object();
// Keys that the effective sandbox reports in place of what was applied: a
// program that does not enforce what it was sent.
json claude_sandbox_overrides = json::object();

json claude_settings_reply(const std::string& method, const json& params) {
  if (method == "apply_flag_settings") {
    const json settings = params.value("settings", json::object());
    for (const auto& [key, value] : settings.items()) claude_flag_settings[key] = value;
    return json::object();
  }
  if (method == "set_permission_mode") return json::object();
  if (method != "get_settings") return nullptr;
  json effective = json::object();
  for (const char* key : {"sandbox", "permissions"}) {
    if (claude_flag_settings.contains(key)) effective[key] = claude_flag_settings[key];
  }
  if (effective.contains("sandbox")) effective["sandbox"].update(claude_sandbox_overrides);
  return {{"effective", std::move(effective)},
          {"applied", {{"model", "default"}, {"effort", nullptr}}},
          {"sources", json::array({{{"source", "userSettings"}, {"settings", json::object()}},
                                   {{"source", "flagSettings"}, {"settings", claude_flag_settings}}})}};
}

// Options of the serve step that the program's own replies follow.
json serve_options = json::object();

std::string to_base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t chunk = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      chunk = (chunk << 8) | (k < left ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) text.push_back(k <= left ? kAlphabet[(chunk >> (18 - 6 * k)) & 63] : '=');
  }
  return text;
}

// One page of a thread's saved items: the cursor is the index of the page's
// first entry.
json codex_history_page(const json& params) {
  // Looked up in place: a long history is not copied for every page.
  static const json no_entries = json::array();
  const json* entries_of = &no_entries;
  if (auto history = serve_options.find("codex_history"); history != serve_options.end() && history->is_object()) {
    if (auto found = history->find(params.value("threadId", "")); found != history->end()) entries_of = &*found;
  }
  const json& entries = *entries_of;
  const std::size_t page = std::min(params.value("limit", std::size_t{100}),
                                    serve_options.value("codex_page_size", std::size_t{100}));
  const std::size_t start = params.contains("cursor") ? std::stoul(params["cursor"].get<std::string>()) : 0;
  json data = json::array();
  for (std::size_t i = start; i < entries.size() && i < start + page; ++i) data.push_back(entries[i]);
  json next = start + page < entries.size() ? json(std::to_string(start + page)) : json(nullptr);
  return {{"data", std::move(data)}, {"nextCursor", std::move(next)}};
}

json codex_file_read(const json& params) {
  std::ifstream file(params.value("path", ""), std::ios::binary);
  if (!file) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return {{"dataBase64", to_base64(bytes)}};
}

json claude_models() { return json::array({{{"value", "default"}, {"displayName", "Default"}}}); }

// What the real program answers to one of our requests; null when it does
// not know the method.
json program_reply(const std::string& method, const json& params) {
  switch (dialect) {
    case Dialect::Claude:
      if (method == "initialize") {
        return {{"commands", json::array({{{"name", "compact"}, {"description", "Compact the conversation"}}})},
                {"models", claude_models()},
                {"account", {{"subscriptionType", "fake"}}}};
      }
      if (method == "list_models") return {{"models", claude_models()}};
      return claude_settings_reply(method, params);
    case Dialect::Codex: {
      json thread_settings = {{"model", "gpt-5-codex"},      {"approvalPolicy", "on-request"},
                              {"approvalsReviewer", "user"}, {"reasoningEffort", "medium"},
                              {"activePermissionProfile", {{"id", "tidewharf_manual"}}}};
      thread_settings.update(serve_options.value("codex_thread_settings", json::object()));
      if (method == "initialize") return {{"userAgent", "codex_fake/0.0.0"}};
      if (method == "thread/start") {
        json reply = thread_settings;
        reply["cwd"] = params.value("cwd", json());
        reply["thread"] = {{"id", serve_options.value("codex_thread_id", fresh_thread_id())},
                           {"preview", ""},
                           {"name", nullptr}};
        return reply;
      }
      if (method == "thread/resume") {
        json reply = thread_settings;
        reply["cwd"] = "/saved";
        reply["thread"] = {{"id", params.value("threadId", json())}, {"preview", "Saved work"}, {"name", "Saved"}};
        return reply;
      }
      if (method == "model/list") {
        return {{"data", json::array({{{"model", "gpt-5-codex"},
                                       {"supportedReasoningEfforts",
                                        json::array({{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}})},
                                       {"serviceTiers", json::array()},
                                       {"additionalSpeedTiers", json::array()}}})},
                {"nextCursor", nullptr}};
      }
      if (method == "thread/items/list") return codex_history_page(params);
      if (method == "fs/readFile") return codex_file_read(params);
      // No sub-agents and no turns.
      if (method == "thread/list" || method == "thread/turns/list") {
        return {{"data", json::array()}, {"nextCursor", nullptr}};
      }
      return nullptr;
    }
    case Dialect::Copilot: {
      if (method == "ping") return {{"message", "pong"}, {"timestamp", 1700000000000}, {"protocolVersion", 3}};
      if (method == "sandbox.getHostSupport") return {{"supported", true}};
      if (method == "sessions.list") return {{"sessions", json::array()}};
      if (method == "user.settings.get") return {{"settings", json::object()}};
      if (method == "session.create") return {{"sessionId", fake_id("copilot")}};
      if (method == "session.resume") return {{"sessionId", params.value("sessionId", json())}};
      if (method == "session.metadata.getClientMetadata") return json::object();
      if (method == "session.options.update" || method == "session.permissions.configure") {
        return {{"success", true}};
      }
      if (method == "session.model.getCurrent") return {{"modelId", "gpt-5"}, {"reasoningEffort", "medium"}};
      if (method == "session.model.list") {
        return {{"list", json::array({{{"id", "gpt-5"}, {"supportedReasoningEfforts", {"low", "medium"}}}})}};
      }
      if (method == "session.getMessages") return {{"events", json::array()}};
      return nullptr;
    }
    case Dialect::Acp:
      if (method == "initialize") {
        return {{"protocolVersion", 1},
                {"agentCapabilities", {{"loadSession", true}, {"sessionCapabilities", {{"list", json::object()}}}}},
                {"authMethods", json::array()}};
      }
      if (method == "session/new") return {{"sessionId", fake_id("acp")}};
      if (method == "session/load") return {{"modes", nullptr}};
      if (method == "session/list") return {{"sessions", json::array()}};
      if (method == "session/set_config_option") {
        return {{"configOptions", json::array({{{"id", "mode"}, {"currentValue", params.value("value", json())}}})}};
      }
      return nullptr;
  }
  return nullptr;
}

void write_message(json message) {
  if (dialect == Dialect::Codex && message.is_object()) message.erase("jsonrpc");
  write_all(1, frame(message));
}

// The reply spec for this call of the method, counting calls per method.
json reply_spec(const json& replies, const std::string& method) {
  static std::map<std::string, std::size_t> calls;
  auto found = replies.find(method);
  if (found == replies.end()) return nullptr;
  if (!found->is_array()) return *found;
  if (found->empty()) return nullptr;
  std::size_t call = calls[method]++;
  return (*found)[std::min(call, found->size() - 1)];
}

void refuse_unknown_resume(const json& options) {
  auto sessions = options.find("claude_sessions");
  if (dialect != Dialect::Claude || sessions == options.end()) return;
  const std::string flag = "--resume=";
  for (const auto& argument : program_arguments) {
    if (argument.rfind(flag, 0) != 0) continue;
    std::string id = argument.substr(flag.size());
    if (std::find(sessions->begin(), sessions->end(), json(id)) != sessions->end()) return;
    write_all(2, "No conversation found with session ID: " + id + "\n");
    log_event({{"event", "exit"}, {"code", 1}});
    std::exit(1);
  }
}

// The conversation the command line opened (--session-id= or --resume=),
// which a scenario cannot know when it is written.
json opened_conversation() {
  json id;
  for (const std::string flag : {"--session-id=", "--resume="}) {
    for (const auto& argument : program_arguments) {
      if (argument.rfind(flag, 0) == 0) id = argument.substr(flag.size());
    }
  }
  return id;
}

// Waits without reading standard input, for `limit` or for ever, and ends
// the agent once nothing can be written to that input any more: the real
// agents end when the server closes their input, and an agent whose test
// program has gone must not stay behind. It ends by the signal with which
// the server kills an agent right after closing its input, so the server
// reports the same end whichever of the two comes first.
void idle_until_input_ends(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  for (;;) {
    int timeout = -1;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    // No events asked for: only the end of the pipe (or its failure) wakes
    // us, and unread input stays where it is.
    pollfd standard_input{0, 0, 0};
    const int ready = ::poll(&standard_input, 1, timeout);
    if (ready > 0 && (standard_input.revents & (POLLHUP | POLLERR))) {
      log_event({{"event", "input ended"}});
      ::kill(::getpid(), SIGKILL);
    }
    // No input to watch at all: only the limit ends the wait.
    if (ready > 0 && (standard_input.revents & POLLNVAL)) {
      if (!limit) for (;;) ::pause();
      std::this_thread::sleep_until(until);
      return;
    }
  }
}

// Returns once the test has created the file: the test decides when the
// agent goes on. The main thread's wait also ends with the input.
void wait_for_file(const std::string& path, bool ends_with_input = false) {
  std::error_code missing;
  while (!std::filesystem::exists(path, missing)) {
    if (ends_with_input) {
      idle_until_input_ends(std::chrono::milliseconds(2));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// The frames in which a dialect streams text: those that open a block of
// text, carry one piece of it and close it.
struct TextFrames {
  std::function<std::string()> open;
  std::function<std::string(const std::string& piece)> piece;
  std::function<std::string()> close;
};

// A text cut into `count` consecutive pieces of about equal length, never
// inside a UTF-8 sequence; together they are the text again.
std::vector<std::string> text_pieces(const std::string& text, std::size_t count) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    std::size_t end = i == count ? text.size() : text.size() * i / count;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    end = std::max(end, start);
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Streaming text as fast as it can, or at a pace: {"blocks": B, "count": N,
// "per_second": R, "padding": P} writes B streamed text messages of N deltas
// each. Every delta reads "<sequence>@<steady clock ns>;" then P dots,
// stamped when it is written, so that a reader on the same machine can tell
// how long the delta took to reach it and whether any went missing or out
// of order. Without "per_second" (or with 0) the deltas go out in large
// writes, back to back; with "burst": K the first K deltas of each message go
// out at once and the pace holds from there. With "text_file": F each message
// is F's text instead, cut into the N deltas (a Markdown answer, say). With
// "batch": K and "release": P the deltas go out K at a time, the k-th batch
// (counted from 1) once the test has created the file P followed by k: the
// test decides when each batch arrives, and times what the reader makes of it.
void stream_text(const json& how, const TextFrames& frames) {
  const std::size_t blocks = how.value("blocks", std::size_t{1});
  const std::size_t count = how.value("count", std::size_t{0});
  const double per_second = how.value("per_second", 0.0);
  const std::string padding(how.value("padding", std::size_t{0}), '.');
  const std::size_t burst = how.value("burst", std::size_t{0});
  const std::size_t batch_size = how.value("batch", std::size_t{0});
  const std::string release = how.value("release", std::string());
  std::vector<std::string> given;
  if (how.contains("text_file")) {
    std::ifstream file(how["text_file"].get<std::string>(), std::ios::binary);
    given = text_pieces(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), count);
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t sequence = 0;
  std::string batch;
  for (std::size_t block = 0; block < blocks; ++block) {
    batch += frames.open();
    for (std::size_t i = 0; i < count; ++i, ++sequence) {
      if (batch_size > 0 && sequence % batch_size == 0) {
        if (!batch.empty()) write_all(1, std::exchange(batch, {}));
        wait_for_file(release + std::to_string(sequence / batch_size + 1));
      }
      const bool paced = per_second > 0 && i >= burst;
      if (paced) {
        const std::size_t step = sequence - burst * (block + 1);
        auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * step / per_second));
        if (!batch.empty()) write_all(1, std::exchange(batch, {}));
        std::this_thread::sleep_until(due);
      }
      std::string text;
      if (!given.empty()) {
        text = given[i];
      } else {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        text = std::to_string(sequence) + "@" +
               std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + ";" + padding;
      }
      batch += frames.piece(text);
      if (paced || batch.size() >= 65536) write_all(1, std::exchange(batch, {}));
    }
    batch += frames.close();
  }
  write_all(1, batch);
}

// Claude Code's stream events in the conversation the command line opened.
TextFrames claude_text_frames() {
  auto event = [conversation = opened_conversation()](json inner, std::string uuid = "") {
    json message = {{"type", "stream_event"}, {"session_id", conversation}, {"parent_tool_use_id", nullptr},
                    {"event", std::move(inner)}};
    // The stream names the message it opens.
    if (!uuid.empty()) message["uuid"] = std::move(uuid);
    return frame(message);
  };
  return {[event] {
            return event({{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                         fake_id("streamed"));
          },
          [event](const std::string& text) {
            return event({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
          },
          [event] { return event({{"type", "content_block_stop"}, {"index", 0}}); }};
}

void stream_text_deltas(const json& how) { stream_text(how, claude_text_frames()); }

// A request the program never answers while it keeps working, until its
// input ends: it computes, or reports its progress on standard error.
void work_without_answering(const std::string& method, const json& spec) {
  const bool spin = spec.value("spin", false);
  const int every_ms = spec.value("murmur_every_ms", 100);
  log_event({{"event", spin ? "spinning" : "murmuring"}, {"method", method}});
  std::thread([spin, every_ms] {
    volatile std::uint64_t spun = 0;
    for (;;) {
      if (spin) {
        for (int i = 0; i < 1'000'000; ++i) spun = spun + 1;
      } else {
        write_all(2, "working\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
      }
    }
  }).detach();
}

void answer_request(const json& request, const std::string& method, const json& params, const json& options) {
  json before = options.value("before", json::object());
  if (auto messages = before.find(method); messages != before.end()) {
    for (const auto& message : *messages) write_message(message);
  }
  json spec = reply_spec(options.value("replies", json::object()), method);
  if (spec.is_null() || spec.value("program", false)) {
    json result = program_reply(method, params);
    if (!result.is_null()) {
      spec = {{"result", std::move(result)}};
    } else if (dialect == Dialect::Claude) {
      spec = {{"error", "Unknown request: " + method}};
    } else {
      spec = {{"error", {{"code", -32601}, {"message", "Method not found"}}}};
    }
  }
  if (spec.value("silent", false)) return;
  if (spec.value("spin", false) || spec.contains("murmur_every_ms")) return work_without_answering(method, spec);
  // A reply with "numbered_cursor": P names the next page P1, P2, ... call
  // after call, and with "pages": N the N-th page is the last: an agent whose
  // list goes on and on.
  if (auto prefix = spec.find("numbered_cursor"); prefix != spec.end()) {
    static std::map<std::string, std::size_t> pages;
    const std::size_t page = ++pages[method];
    const bool last = spec.contains("pages") && page >= spec["pages"].get<std::size_t>();
    spec["result"]["nextCursor"] = last ? json(nullptr) : json(prefix->get<std::string>() + std::to_string(page));
  }
  if (spec.contains("exit")) {
    if (spec.contains("stderr")) write_all(2, spec["stderr"].get<std::string>());
    log_event({{"event", "exit"}, {"code", spec["exit"]}});
    std::exit(spec["exit"].get<int>());
  }
  if (spec.contains("wait_for_file")) {
    std::thread([path = spec["wait_for_file"].get<std::string>(), reply = reply_to(request, spec)] {
      wait_for_file(path);
      write_message(reply);
    }).detach();
    return;
  }
  write_message(reply_to(request, spec));
  json after = options.value("after", json::object());
  if (auto messages = after.find(method); messages != after.end()) {
    for (const auto& message : *messages) write_message(message);
  }
}

// serve's "later": [{"wait_for_file": path, "send": [messages]}]: once the
// test creates each file, in order, the messages go out while serve goes on
// answering requests. The test decides when the agent speaks up unasked.
void send_later(const json& options) {
  json later = options.value("later", json::array());
  if (later.empty()) return;
  std::thread([later] {
    for (const json& batch : later) {
      wait_for_file(batch.value("wait_for_file", ""));
      for (json message : batch.value("send", json::array())) {
        if (auto grow = batch.find("grow"); grow != batch.end()) {
          json& text = message[json::json_pointer((*grow)["pointer"].get<std::string>())];
          text = text.get<std::string>() + std::string((*grow)["bytes"].get<std::size_t>(), 'x');
        }
        write_all(1, frame(message));
      }
      if (batch.contains("grow")) log_event({{"event", "sent_later"}});
    }
  }).detach();
}

// Claude Code's echo of a user message it takes.
void claude_echo(const json& prompt) {
  write_message({{"type", "user"},
                 {"uuid", prompt.value("uuid", json())},
                 {"session_id", prompt.value("session_id", json())},
                 {"parent_tool_use_id", nullptr},
                 {"message", prompt.value("message", json())}});
}

void claude_end_turn(const json& session_id) {
  write_message({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"session_id", session_id}});
}

// The echo of a Claude Code user message and the end of its turn.
void answer_prompt(const json& prompt, const json& how) {
  std::this_thread::sleep_for(std::chrono::milliseconds(how.value("delay_ms", 0)));
  claude_echo(prompt);
  if (how.contains("text_deltas")) stream_text_deltas(how["text_deltas"]);
  claude_end_turn(prompt.value("session_id", json()));
}

// A turn that "prompt_plays" left open: it ends when the server answers its
// permission request or interrupts it.
struct OpenTurn {
  json conversation;    // Claude Code: the session id; Codex: the thread id
  json turn_id;         // Codex
  json ask_id;          // the permission request's id; null for a held turn
  std::string item_id;  // Codex: the command that waits for the answer
};
std::optional<OpenTurn> open_turn;

// How a dialect plays the parts of a turn of "prompt_plays".
struct TurnVoice {
  json prompt;  // what the agent took, as the log shows it
  std::function<void()> echo;
  std::function<void(const json& play)> ask;  // leaves open_turn behind
  std::function<void()> hold;                 // leaves open_turn behind, asking nothing
  TextFrames text;
  std::function<void(const json& how)> rewrites;  // none where the dialect has no such play
  std::function<void()> end;
};

void play_turn(const json& plays, const TurnVoice& voice) {
  static std::size_t played = 0;
  if (plays.empty()) return;
  const json& play = plays[std::min(played++, plays.size() - 1)];
  auto echo = [&] {
    voice.echo();
    log_event({{"event", "echoed"}, {"message", voice.prompt}});
  };
  if (play.contains("exit")) {
    if (play.value("echo", false)) echo();
    log_event({{"event", "exit"}, {"code", play["exit"]}});
    std::exit(play["exit"].get<int>());
  }
  echo();
  if (play.contains("garbage")) {
    write_all(1, play["garbage"].get<std::string>() + "\n");
    return;
  }
  if (play.value("ask", false)) {
    voice.ask(play);
    return;
  }
  if (play.value("hold", false)) {
    voice.hold();
    return;
  }
  if (play.contains("text_deltas")) stream_text(play["text_deltas"], voice.text);
  if (play.contains("rewrites")) {
    if (!voice.rewrites) fail(6, "this dialect plays no rewrites", play);
    voice.rewrites(play["rewrites"]);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(play.value("delay_ms", 0) + play.value("stall_ms", 0)));
  voice.end();
}

TurnVoice claude_voice(const json& prompt) {
  const json session_id = prompt.value("session_id", json());
  TurnVoice voice;
  voice.prompt = prompt.value("message", json());
  voice.echo = [prompt] { claude_echo(prompt); };
  voice.ask = [session_id](const json& play) {
    const std::string ask_id = fake_id("ask");
    open_turn = OpenTurn{session_id, nullptr, ask_id, ""};
    write_message({{"type", "control_request"},
                   {"request_id", ask_id},
                   {"request",
                    {{"subtype", "can_use_tool"},
                     {"tool_name", "Bash"},
                     {"tool_use_id", "toolu_" + ask_id},
                     {"input", {{"command", "ls"}}},
                     {"decision_reason", play.value("reason", json("Bash runs commands"))}}}});
  };
  voice.hold = [session_id] { open_turn = OpenTurn{session_id, nullptr, nullptr, ""}; };
  voice.text = claude_text_frames();
  voice.rewrites = [session_id](const json& how) {
    const std::string id = fake_id("rewritten");
    const std::size_t count = how.value("count", std::size_t{1});
    std::string text(how.value("bytes", std::size_t{1}), '.');
    std::string batch;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string stamp = std::to_string(i) + ";";
      text.replace(0, std::min(stamp.size(), text.size()), stamp.substr(0, text.size()));
      batch += frame({{"type", "assistant"},
                      {"uuid", id},
                      {"session_id", session_id},
                      {"parent_tool_use_id", nullptr},
                      {"message",
                       {{"id", "msg_" + id}, {"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}});
      if (batch.size() >= 65536) write_all(1, std::exchange(batch, {}));
    }
    write_all(1, batch);
  };
  voice.end = [session_id] { claude_end_turn(session_id); };
  return voice;
}

json codex_notice(const std::string& method, json params) { return {{"method", method}, {"params", std::move(params)}}; }

void codex_end_turn(const json& thread, const json& turn, const std::string& status) {
  write_message(codex_notice("turn/completed", {{"threadId", thread}, {"turn", {{"id", turn}, {"status", status}}}}));
}

// A Codex turn started by the server's "turn/start": the reply names the
// turn, and the user's message comes back as an item that carries the id the
// server gave it.
TurnVoice codex_voice(const json& request) {
  const json params = request.value("params", json::object());
  const json thread = params.value("threadId", json());
  const json turn = fake_id("turn");
  auto item = [thread, turn](const std::string& method, json value) {
    return codex_notice(method, {{"threadId", thread}, {"turnId", turn}, {"item", std::move(value)}});
  };
  TurnVoice voice;
  voice.prompt = params.value("input", json());
  voice.echo = [request, params, thread, turn, item] {
    write_message(reply_to(request, {{"result", {{"turn", {{"id", turn}, {"status", "inProgress"}, {"items", json::array()}}}}}}));
    write_message(codex_notice("turn/started", {{"threadId", thread}, {"turn", {{"id", turn}, {"status", "inProgress"}}}}));
    const json user = {{"id", fake_id("user")},
                       {"type", "userMessage"},
                       {"clientId", params.value("clientUserMessageId", json())},
                       {"content", params.value("input", json::array())}};
    write_message(item("item/started", user));
    write_message(item("item/completed", user));
  };
  voice.ask = [thread, turn, item](const json& play) {
    static int next_request = 0;
    const std::string command = fake_id("cmd");
    write_message(item("item/started", {{"id", command}, {"type", "commandExecution"}, {"command", "ls"}}));
    open_turn = OpenTurn{thread, turn, next_request++, command};
    write_message({{"id", open_turn->ask_id},
                   {"method", "item/commandExecution/requestApproval"},
                   {"params",
                    {{"threadId", thread},
                     {"turnId", turn},
                     {"itemId", command},
                     {"reason", play.value("reason", json("Lists the files"))},
                     {"command", "ls"},
                     {"availableDecisions", play.value("decisions", json::array({"accept", "decline"}))}}}});
  };
  voice.hold = [thread, turn] { open_turn = OpenTurn{thread, turn, nullptr, ""}; };
  auto streamed = std::make_shared<json>();
  voice.text = {[streamed] {
                  *streamed = {{"id", fake_id("said")}, {"type", "agentMessage"}, {"text", ""}};
                  return std::string();
                },
                [streamed, thread, turn](const std::string& piece) {
                  (*streamed)["text"].get_ref<std::string&>() += piece;
                  return frame(codex_notice("item/agentMessage/delta", {{"threadId", thread},
                                                                        {"turnId", turn},
                                                                        {"itemId", (*streamed)["id"]},
                                                                        {"delta", piece}}));
                },
                [streamed, item] { return frame(item("item/completed", *streamed)); }};
  voice.end = [thread, turn] { codex_end_turn(thread, turn, "completed"); };
  return voice;
}

// The server's answer to the open turn's Codex approval request: the command
// runs, or is refused and the turn ends interrupted.
void codex_approval_answered(const json& answer) {
  if (!open_turn || answer.value("id", json()) != open_turn->ask_id) return;
  const OpenTurn turn = *std::exchange(open_turn, std::nullopt);
  const json result = answer.value("result", json());
  const bool accepted = result.is_object() && result.value("decision", json()) == "accept";
  write_message(codex_notice("item/completed", {{"threadId", turn.conversation},
                                                {"turnId", turn.turn_id},
                                                {"item",
                                                 {{"id", turn.item_id},
                                                  {"type", "commandExecution"},
                                                  {"command", "ls"},
                                                  {"status", accepted ? "completed" : "declined"},
                                                  {"exitCode", accepted ? json(0) : json(nullptr)}}}}));
  codex_end_turn(turn.conversation, turn.turn_id, accepted ? "completed" : "interrupted");
}

// The server stops the open turn: the agent withdraws its permission
// request and ends the turn.
void interrupt_open_turn() {
  if (!open_turn) return;
  const OpenTurn turn = *std::exchange(open_turn, std::nullopt);
  if (dialect == Dialect::Claude) {
    if (!turn.ask_id.is_null()) write_message({{"type", "control_cancel_request"}, {"request_id", turn.ask_id}});
    claude_end_turn(turn.conversation);
    return;
  }
  if (!turn.ask_id.is_null()) {
    write_message(codex_notice("serverRequest/resolved", {{"threadId", turn.conversation}, {"requestId", turn.ask_id}}));
  }
  codex_end_turn(turn.conversation, turn.turn_id, "interrupted");
}

// Codex's side of "prompt_plays"; false for a message that serve answers as
// any other.
bool play_codex(const json& message, const json& plays) {
  if (!message.contains("method")) {
    codex_approval_answered(message);
    return true;
  }
  const std::string method = message.value("method", "");
  if (method == "turn/start") {
    play_turn(plays, codex_voice(message));
    return true;
  }
  if (method == "turn/steer") {
    const json params = message.value("params", json::object());
    if (!open_turn || params.value("expectedTurnId", json()) != open_turn->turn_id) {
      write_message(reply_to(message, {{"error", {{"code", -32600}, {"message", "no active turn to steer"}}}}));
      return true;
    }
    write_message(reply_to(message, {{"result", {{"turnId", open_turn->turn_id}}}}));
    log_event({{"event", "steered"}, {"message", params.value("input", json())}});
    return true;
  }
  if (method != "turn/interrupt") return false;
  write_message(reply_to(message, {{"result", json::object()}}));
  if (open_turn && message.value("params", json::object()).value("turnId", json()) == open_turn->turn_id) {
    interrupt_open_turn();
  }
  return true;
}

void serve(const json& options) {
  serve_options = options;
  refuse_unknown_resume(options);
  claude_sandbox_overrides = options.value("claude_effective_sandbox", json::object());
  send_later(options);
  while (auto message = receive()) {
    if (dialect == Dialect::Claude) {
      std::string type = message->value("type", "");
      if (type == "control_response") {
        write_message(*message);
        const json answered = message->value("response", json::object()).value("request_id", json());
        if (open_turn && answered == open_turn->ask_id) claude_end_turn(std::exchange(open_turn, std::nullopt)->conversation);
      }
      if (type == "user" && options.contains("prompt_plays")) play_turn(options["prompt_plays"], claude_voice(*message));
      if (type == "user" && options.contains("answer_prompts")) answer_prompt(*message, options["answer_prompts"]);
      if (type != "control_request") continue;
      json request = message->value("request", json::object());
      if (request.value("subtype", "") == "interrupt" && options.contains("prompt_plays")) {
        write_message(reply_to(*message, {{"result", json::object()}}));
        // Claude Code withdraws the permission request of the turn it stops.
        interrupt_open_turn();
        continue;
      }
      answer_request(*message, request.value("subtype", ""), request, options);
      continue;
    }
    if (dialect == Dialect::Codex && options.contains("prompt_plays") && play_codex(*message, options["prompt_plays"])) {
      continue;
    }
    if (!message->contains("id") || !message->contains("method")) continue;
    answer_request(*message, message->value("method", ""), message->value("params", json()), options);
  }
  log_event({{"event", "exit"}, {"code", 0}});
  std::exit(0);
}

using Action = std::function<void(const json& value, const json& step)>;

const std::vector<std::pair<std::string, Action>> kActions = {
    // Reads the next message; it must contain the pattern. With "result" or
    // "error" in the step, answers it in the dialect with the id echoed; with
    // "program": true, answers as the real program would.
    {"expect",
     [](const json& pattern, const json& step) {
       auto message = receive();
       if (!message) fail(4, "input ended while a message was expected", pattern);
       if (!matches(pattern, *message)) fail(3, "unexpected message", {{"expected", pattern}, {"got", *message}});
       if (step.contains("result") || step.contains("error")) write_message(reply_to(*message, step));
       if (step.value("program", false)) {
         const json request = dialect == Dialect::Claude ? message->value("request", json::object()) : *message;
         const std::string method = request.value(dialect == Dialect::Claude ? "subtype" : "method", "");
         json params = dialect == Dialect::Claude ? request : message->value("params", json());
         write_message(reply_to(*message, {{"result", program_reply(method, params)}}));
       }
     }},
    {"send", [](const json& message, const json&) { write_all(1, frame(message)); }},
    // Writes a Claude Code message into the conversation the command line
    // opened: its "session_id" becomes the id of --session-id= or --resume=,
    // which the scenario cannot know when it is written. With "echo": true
    // its "uuid" becomes that of the last prompt read.
    {"send_in_conversation",
     [](const json& message, const json& step) {
       json stamped = message;
       if (step.value("echo", false)) stamped["uuid"] = last_prompt_uuid;
       if (json id = opened_conversation(); !id.is_null()) stamped["session_id"] = id;
       write_all(1, frame(stamped));
     }},
    // Streams Claude Code text into the opened conversation (see
    // stream_text_deltas).
    {"text_deltas", [](const json& how, const json&) { stream_text_deltas(how); }},
    {"raw", [](const json& text, const json&) { write_all(1, text.get<std::string>()); }},
    {"raw_hex", [](const json& hex, const json&) { write_all(1, from_hex(hex.get<std::string>())); }},
    {"sleep_ms", [](const json& ms, const json&) { idle_until_input_ends(std::chrono::milliseconds(ms.get<int>())); }},
    // Waits until the test creates the file: the test decides when the
    // agent goes on.
    {"wait_for_file", [](const json& path, const json&) { wait_for_file(path.get<std::string>(), true); }},
    {"stderr", [](const json& text, const json&) { write_all(2, text.get<std::string>()); }},
    {"stderr_hex", [](const json& hex, const json&) { write_all(2, from_hex(hex.get<std::string>())); }},
    // Writes N bytes to standard error: the digits 0-9 over and over.
    {"stderr_bytes",
     [](const json& count, const json&) {
       std::string bytes(count.get<std::size_t>(), '0');
       for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('0' + i % 10);
       write_all(2, bytes);
     }},
    {"close_stdout", [](const json&, const json&) { ::close(1); }},
    {"exit", [](const json& code, const json&) { std::exit(code.get<int>()); }},
    // Stays alive without reading, whatever the server does, until its
    // input ends.
    {"hang", [](const json&, const json&) { idle_until_input_ends(); }},
    {"drain", [](const json&, const json&) { drain_input(); }},
    {"serve", [](const json& options, const json&) { serve(options); }},
    // Starts a grandchild that inherits standard output and error and sleeps.
    {"grandchild",
     [](const json& ms, const json&) {
       pid_t pid = ::fork();
       if (pid == 0) {
         std::this_thread::sleep_for(std::chrono::milliseconds(ms.get<int>()));
         ::_exit(0);
       }
       log_event({{"event", "grandchild"}, {"pid", pid}});
     }},
    // Starts a child that ignores its input and runs for "ms", as the native
    // program a launcher starts does; with "own_session": true the child
    // leaves for a session of its own first, with its standard streams on
    // /dev/null, as a daemon does.
    {"spawn_child",
     [](const json& how, const json&) {
       const bool own_session = how.value("own_session", false);
       const int ms = how.value("ms", 60000);
       // The child tells when it has left, so that whoever reads the log
       // sees a daemon that is already out of the launcher's group: a
       // server that ends the group a moment after the fork must not catch
       // it on its way out.
       int settled[2];
       if (::pipe(settled) != 0) std::abort();
       pid_t pid = ::fork();
       if (pid == 0) {
         ::close(settled[0]);
         if (own_session) {
           ::setsid();
           const int nothing = ::open("/dev/null", O_RDWR);
           for (int fd = 0; fd <= 2; ++fd) ::dup2(nothing, fd);
         }
         const char ready = 1;
         (void)!::write(settled[1], &ready, 1);
         ::close(settled[1]);
         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
         ::_exit(0);
       }
       ::close(settled[1]);
       char ready = 0;
       while (::read(settled[0], &ready, 1) < 0 && errno == EINTR) {
       }
       ::close(settled[0]);
       log_event({{"event", "child"}, {"pid", pid}, {"own_session", own_session}});
     }},
    // Uses the processor for "ms" without writing anything, as an agent that
    // indexes before it answers, or until the test creates "until_file";
    // logs "busy" with the time spent every 50 ms.
    {"busy",
     [](const json& how, const json&) {
       const auto start = std::chrono::steady_clock::now();
       const std::string file = how.value("until_file", "");
       const auto until = file.empty() ? start + std::chrono::milliseconds(how.value("ms", 0))
                                       : std::chrono::steady_clock::time_point::max();
       auto next_mark = start;
       volatile std::uint64_t spun = 0;
       for (auto now = start; now < until; now = std::chrono::steady_clock::now()) {
         for (int i = 0; i < 100000; ++i) spun = spun + 1;
         if (now >= next_mark) {
           std::error_code missing;
           if (!file.empty() && std::filesystem::exists(file, missing)) break;
           const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
           log_event({{"event", "busy"}, {"ms", spent}});
           next_mark = now + std::chrono::milliseconds(50);
           // An agent whose server has gone stops working too.
           pollfd standard_input{0, 0, 0};
           if (::poll(&standard_input, 1, 0) > 0 && (standard_input.revents & (POLLHUP | POLLERR))) {
             log_event({{"event", "input ended"}});
             ::kill(::getpid(), SIGKILL);
           }
         }
       }
     }},
    // Writes a line to standard error every "every_ms" for "ms", using next to
    // no processor time: an agent that reports its progress as it works.
    {"murmur",
     [](const json& how, const json&) {
       const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(how.value("ms", 0));
       while (std::chrono::steady_clock::now() < until) {
         write_all(2, "working\n");
         idle_until_input_ends(std::chrono::milliseconds(how.value("every_ms", 100)));
       }
     }},
    // Writes lines of "line_bytes" to standard error as fast as the pipe
    // takes them, for "ms", on a thread of its own while the next steps go
    // on: an agent whose diagnostics run away while it serves.
    {"stderr_flood",
     [](const json& how, const json&) {
       std::thread([how] {
         const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(how.value("ms", 0));
         std::string line(how.value("line_bytes", std::size_t{100}), '.');
         line.back() = '\n';
         while (std::chrono::steady_clock::now() < until) {
           if (::write(2, line.data(), line.size()) < 0 && errno != EINTR) return;
         }
         log_event({{"event", "stderr_flood ended"}});
       }).detach();
     }},
    // Writes "count" copies of "message", framed, in large writes.
    {"flood",
     [](const json& flood, const json&) {
       std::string one = frame(flood["message"]);
       std::size_t count = flood["count"].get<std::size_t>();
       std::string batch;
       for (std::size_t i = 0; i < count; ++i) {
         batch += one;
         if (batch.size() >= 65536) write_all(1, std::exchange(batch, {}));
       }
       write_all(1, batch);
     }},
};

void run_step(const json& step) {
  for (const auto& [name, action] : kActions) {
    auto found = step.find(name);
    if (found != step.end()) return action(*found, step);
  }
  fail(6, "unknown scenario step", step);
}

// A fake ends with the process that started it (a server, or a test
// program that aborted), even while it sleeps without reading. A fake that
// another fake started stands in for the program a launcher runs, which
// outlives its launcher: it is left alone.
void end_with_parent() {
  const pid_t parent = ::getppid();
  std::error_code unreadable;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unreadable);
  const std::filesystem::path parents =
      std::filesystem::read_symlink("/proc/" + std::to_string(parent) + "/exe", unreadable);
  if (!self.empty() && self == parents) return;
  tidewharf::testing_support::end_with_parent(parent);
}

}  // namespace

// How many other fake agents the same parent (the server) runs right now:
// the tests read from it how many agents the server had running at once.
int running_siblings() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const pid_t parent = ::getppid();
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == ::getpid()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid ...": the name may hold anything but ends
    // before the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid != parent || state == 'Z') continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == self && !unreadable) ++count;
  }
  return count;
}

int main(int argc, char** argv) {
  end_with_parent();
  // Before we open anything ourselves: what the server let us inherit.
  std::vector<int> inherited = open_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  dialect = dialect_from(arguments);
  program_arguments = arguments;
  if (const char* path = std::getenv("TIDEWHARF_FAKE_LOG")) {
    log_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    stdin_log_fd = ::open((std::string(path) + ".stdin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  std::error_code ignored;
  log_event({{"event", "start"},
             {"argv", std::vector<std::string>(argv, argv + argc)},
             {"cwd", std::filesystem::current_path(ignored).string()},
             {"pid", ::getpid()},
             {"siblings", running_siblings()},
             {"dialect", dialect_name(dialect)},
             {"fds", inherited}});
  json steps = json::array();
  // A scenario in the working directory wins: one server can then run
  // agents that behave differently per session.
  std::string scenario = std::filesystem::exists(kLocalScenario, ignored) ? kLocalScenario : "";
  if (const char* path = std::getenv("TIDEWHARF_FAKE_SCENARIO"); scenario.empty() && path != nullptr) scenario = path;
  if (!scenario.empty()) {
    std::ifstream file(scenario);
    steps = json::parse(file, nullptr, false);
    if (!steps.is_array()) fail(6, "the scenario is not a JSON array");
  }
  for (const auto& step : steps) run_step(step);
  drain_input();
  return 0;
}
