#include "agent/list_claude_conversations.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/claude_store.hpp"
#include "agent/claude_transcript_name.hpp"
#include "agent/nonblank_text.hpp"
#include "platform/file_links.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/bounded_json.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/limits.hpp"
#include "runtime/run_blocking.hpp"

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

struct Candidate {
  fs::path transcript;
  fs::path companion_title;
  std::string conversation_id;
};

// The record of one transcript, nothing when the file is to be passed over,
// or the error that ends the listing. Blocking.
Result<std::optional<SessionSummary>> read_candidate(const Candidate& candidate) {
  using Skip = std::optional<SessionSummary>;
  // Opened without waiting: a FIFO or a device under a transcript's name is
  // passed over, like a directory, instead of holding the thread for good.
  auto file = platform::ReadOnlyFile::open_regular(candidate.transcript);
  if (!file) {
    if (file.error().kind() == ErrorKind::NotFound || file.error().kind() == ErrorKind::InvalidInput) return Skip();
    return Error("Could not read a saved Claude Code conversation.").caused_by(std::move(file).error());
  }
  auto info = file->info();
  if (!info) return std::move(info).error();
  if (info->is_directory || info->is_link || info->size == 0) return Skip();

  TranscriptScan scan;
  const std::size_t window_size = limit_bytes("transcript_window_bytes");
  const bool has_tail = info->size > window_size;
  auto head = file->read_up_to(window_size);
  if (!head) return std::move(head).error();
  scan_transcript_window(*head, candidate.conversation_id, !has_tail, scan);
  if (has_tail) {
    if (auto sought = file->seek(info->size - window_size - 1); !sought) return std::move(sought).error();
    auto tail = file->read_up_to(window_size + 1);
    if (!tail) return std::move(tail).error();
    const auto first_line_end = tail->find('\n');
    const std::string_view window =
        first_line_end == std::string::npos ? std::string_view() : std::string_view(*tail).substr(first_line_end + 1);
    scan_transcript_window(window, candidate.conversation_id, true, scan);
  }

  ClaudeRecordScan& found = scan.records;
  if (!found.cwd || !platform::is_absolute_path_text(*found.cwd)) return Skip();
  if (!scan.custom_title_in_last_window) {
    auto companion = read_companion_title(candidate.companion_title);
    if (!companion) return std::move(companion).error();
    if (*companion) found.custom_title = std::move(*companion);
  }
  SessionSummary summary;
  summary.session_id = candidate.conversation_id;
  summary.title = found.title();
  summary.cwd = std::move(*found.cwd);
  summary.updated_at = info->modified_ms;
  summary.can_delete = true;
  return Skip(std::move(summary));
}

std::optional<Candidate> candidate_of(const DirectoryEntry& entry) {
  if (fs::is_directory(entry.status) || platform::is_link(entry.status)) return std::nullopt;
  auto id = transcript_conversation_id(entry.path.filename());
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

void scan_transcript_window(std::string_view window, std::string_view conversation_id, bool is_last_window,
                            TranscriptScan& scan) {
  while (!window.empty()) {
    const auto end = window.find('\n');
    const std::string_view line = window.substr(0, end);
    window = end == std::string_view::npos ? std::string_view() : window.substr(end + 1);
    auto record = parse_bounded_json(line);
    if (!record || !record->is_object()) continue;
    if (claude_record_owner(*record, conversation_id) != ClaudeRecordOwner::Conversation) continue;
    if (scan.records.take(std::move(*record))) scan.custom_title_in_last_window = is_last_window;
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
