#include "agent/list_claude_conversations.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/claude_store.hpp"
#include "agent/nonblank_text.hpp"
#include "platform/file_links.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/bounded_json.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/utf8.hpp"
#include "runtime/uuid_text.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct DirectoryEntry {
  fs::path path;
  fs::file_status status;  // not following links
};

// The entries of a directory, or why not. `missing` is set when the directory
// is not there; `open_error` when it could not be opened for another reason;
// a failure part-way, or of an entry's type, is the Result's error.
struct DirectoryRead {
  bool missing = false;
  std::optional<Error> open_error;
  std::vector<DirectoryEntry> entries;
};

Result<DirectoryRead> read_directory(const fs::path& directory) {
  DirectoryRead read;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      read.missing = true;
    } else {
      read.open_error = Error::from_code(error);
    }
    return read;
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return Error::from_code(error);
    auto status = it->symlink_status(error);
    if (error) return Error::from_code(error);
    read.entries.push_back({it->path(), status});
  }
  if (error) return Error::from_code(error);
  return read;
}

std::optional<std::string> user_text(const json& record) {
  const json& content = json_member(json_member(record, "message"), "content");
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  for (const json& block : content) {
    if (json_member(block, "type") == "text" && json_member(block, "text").is_string()) {
      return json_member(block, "text").get<std::string>();
    }
  }
  return std::nullopt;
}

void scan_line(const json& record, std::string_view conversation_id, bool is_last_window, TranscriptScan& scan) {
  if (json_member(record, "isSidechain") == true) return;
  const json& session = json_member(record, "sessionId");
  if (session.is_string() && session.get_ref<const std::string&>() != conversation_id) return;
  const json& cwd = json_member(record, "cwd");
  if (!scan.cwd && cwd.is_string() && !cwd.get_ref<const std::string&>().empty()) scan.cwd = cwd.get<std::string>();
  const json& relocated = json_member(record, "relocatedCwd");
  if (relocated.is_string() && !relocated.get_ref<const std::string&>().empty()) {
    scan.cwd = relocated.get<std::string>();
  }
  if (auto title = nonblank_string_member(record, "customTitle")) {
    scan.custom_title = std::move(title);
    scan.custom_title_in_last_window = is_last_window;
  }
  if (auto title = nonblank_string_member(record, "aiTitle")) scan.agent_title = std::move(title);
  if (auto summary = nonblank_string_member(record, "summary")) scan.summary = std::move(summary);
  if (!scan.first_user_text && json_member(record, "type") == "user") {
    auto text = user_text(record);
    if (text && is_nonblank(*text)) scan.first_user_text = std::move(text);
  }
}

struct Candidate {
  fs::path transcript;
  fs::path companion_title;
  std::string conversation_id;
};

// The record of one transcript, nothing when the file is to be passed over,
// or the error that ends the listing. Blocking.
Result<std::optional<SessionSummary>> read_candidate(const Candidate& candidate) {
  using Skip = std::optional<SessionSummary>;
  auto file = platform::ReadOnlyFile::open(candidate.transcript);
  if (!file) {
    if (file.error().kind() == ErrorKind::NotFound) return Skip();
    return Error("Could not read a saved Claude Code conversation.").caused_by(std::move(file).error());
  }
  auto info = file->info();
  if (!info) return std::move(info).error();
  if (info->is_directory || info->is_link || info->size == 0) return Skip();

  TranscriptScan scan;
  const bool has_tail = info->size > kClaudeWindowSize;
  auto head = file->read_up_to(kClaudeWindowSize);
  if (!head) return std::move(head).error();
  scan_transcript_window(*head, candidate.conversation_id, !has_tail, scan);
  if (has_tail) {
    if (auto sought = file->seek(info->size - kClaudeWindowSize - 1); !sought) return std::move(sought).error();
    auto tail = file->read_up_to(kClaudeWindowSize + 1);
    if (!tail) return std::move(tail).error();
    const auto first_line_end = tail->find('\n');
    const std::string_view window =
        first_line_end == std::string::npos ? std::string_view() : std::string_view(*tail).substr(first_line_end + 1);
    scan_transcript_window(window, candidate.conversation_id, true, scan);
  }

  if (!scan.cwd || !platform::is_absolute_path_text(*scan.cwd)) return Skip();
  if (!scan.custom_title_in_last_window) {
    auto companion = read_companion_title(candidate.companion_title);
    if (!companion) return std::move(companion).error();
    if (*companion) scan.custom_title = std::move(*companion);
  }
  SessionSummary summary;
  summary.session_id = candidate.conversation_id;
  summary.title = scan.title();
  summary.cwd = std::move(*scan.cwd);
  summary.updated_at = info->modified_ms;
  summary.can_delete = true;
  return Skip(std::move(summary));
}

std::optional<Candidate> candidate_of(const DirectoryEntry& entry) {
  const fs::path name = entry.path.filename();
  if (name.extension() != ".jsonl") return std::nullopt;
  if (fs::is_directory(entry.status) || platform::is_link(entry.status)) return std::nullopt;
  const std::string stem = name.stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  auto id = parse_uuid(stem);
  if (!id) return std::nullopt;
  const fs::path project = entry.path.parent_path();
  return Candidate{entry.path, project / *id / "custom-title.json", std::move(*id)};
}

bool replaces(const SessionSummary& newer, const SessionSummary& held) {
  return newer.updated_at && (!held.updated_at || *held.updated_at < *newer.updated_at);
}

bool listed_before(const SessionSummary& a, const SessionSummary& b) {
  if (a.updated_at.has_value() != b.updated_at.has_value()) return a.updated_at.has_value();
  if (a.updated_at && *a.updated_at != *b.updated_at) return *a.updated_at > *b.updated_at;
  return a.session_id < b.session_id;
}

}  // namespace

std::optional<std::string> TranscriptScan::title() const {
  if (custom_title) return custom_title;
  if (agent_title) return agent_title;
  if (summary) return summary;
  return first_user_text;
}

void scan_transcript_window(std::string_view window, std::string_view conversation_id, bool is_last_window,
                            TranscriptScan& scan) {
  while (!window.empty()) {
    const auto end = window.find('\n');
    const std::string_view line = window.substr(0, end);
    window = end == std::string_view::npos ? std::string_view() : window.substr(end + 1);
    const auto record = parse_bounded_json(line);
    if (!record || !record->is_object()) continue;
    scan_line(*record, conversation_id, is_last_window, scan);
  }
}

Task<Result<std::vector<SessionSummary>>> list_claude_conversations() {
  auto config = claude_config_dir();
  if (!config) co_return std::move(config).error();
  const fs::path projects = *config / "projects";

  auto read_projects = [projects] { return read_directory(projects); };
  auto project_entries = co_await run_blocking(std::move(read_projects));
  if (!project_entries) co_return std::move(project_entries).error();
  if (project_entries->missing) co_return std::vector<SessionSummary>();
  if (project_entries->open_error) {
    co_return Error("Could not read Claude Code's projects directory.").caused_by(std::move(*project_entries->open_error));
  }

  std::map<std::string, SessionSummary> by_id;
  for (const DirectoryEntry& project : project_entries->entries) {
    if (!fs::is_directory(project.status) || platform::is_link(project.status)) continue;
    auto read_project = [path = project.path] { return read_directory(path); };
    auto entries = co_await run_blocking(std::move(read_project));
    if (!entries) co_return std::move(entries).error();
    if (entries->missing) continue;
    if (entries->open_error) {
      co_return Error("Could not read a Claude Code project directory.").caused_by(std::move(*entries->open_error));
    }
    for (const DirectoryEntry& entry : entries->entries) {
      auto candidate = candidate_of(entry);
      if (!candidate) continue;
      auto read_one = [candidate = std::move(*candidate)] { return read_candidate(candidate); };
      auto record = co_await run_blocking(std::move(read_one));
      if (!record) co_return std::move(record).error();
      if (!*record) continue;
      SessionSummary& found = **record;
      auto held = by_id.find(found.session_id);
      if (held == by_id.end()) {
        std::string id = found.session_id;
        by_id.emplace(std::move(id), std::move(found));
      } else if (replaces(found, held->second)) {
        held->second = std::move(found);
      }
    }
  }

  std::vector<SessionSummary> listing;
  listing.reserve(by_id.size());
  for (auto& [id, summary] : by_id) listing.push_back(std::move(summary));
  std::stable_sort(listing.begin(), listing.end(), listed_before);
  co_return listing;
}

}  // namespace tidewharf
