#include "agent/list_claude_conversations.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/claude_record_outline.hpp"
#include "agent/claude_store.hpp"
#include "agent/claude_transcript_name.hpp"
#include "agent/listing_bound.hpp"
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
  scan_transcript_window(*head, candidate.conversation_id, !has_tail, has_tail, scan);
  if (has_tail) {
    if (auto sought = file->seek(info->size - window_size - 1); !sought) return std::move(sought).error();
    auto tail = file->read_up_to(window_size + 1);
    if (!tail) return std::move(tail).error();
    const auto first_line_end = tail->find('\n');
    const std::string_view window =
        first_line_end == std::string::npos ? std::string_view() : std::string_view(*tail).substr(first_line_end + 1);
    scan_transcript_window(window, candidate.conversation_id, true, false, scan);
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

// What the part read of a line that runs on past the window tells: the
// members read whole, and the start of its user text (a first prompt longer
// than the window, whose title the loader makes of the same start). None
// when the part is not the start of a JSON object.
std::optional<json> cut_record(std::string_view line, bool with_user_text) {
  ClaudeRecordOutline outline(with_user_text);
  json::sax_parse(line, &outline);
  if (!outline.failure || outline.failure->byte <= line.size()) return std::nullopt;
  return std::move(outline.record);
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

// The conversations of the store, one per id, as many of the first in the
// listing's order as the listing's bound keeps, gathered in whatever order
// the directories give them. What is held is always the start of the
// listing: when a conversation does not fit, the last one in that order goes
// (a held one, or the one offered), and nothing from its place on is taken
// again. So a store of any size costs at most the bound.
class FirstConversations {
 public:
  void offer(SessionSummary summary) {
    if (cut_ && !listed_before(summary, *cut_)) return;
    if (auto held = by_id_.find(summary.session_id); held != by_id_.end()) {
      if (!replaces(summary, held->second)) return;
      drop(held);
    }
    while (!room_.take(summary_bytes(summary))) {
      // Never empty here: a conversation alone always fits.
      const SessionSummary& last = **order_.rbegin();
      if (listed_before(last, summary)) return cut_at(summary);
      cut_at(last);
      drop(by_id_.find(last.session_id));
    }
    std::string id = summary.session_id;
    auto placed = by_id_.emplace(std::move(id), std::move(summary)).first;
    order_.insert(&placed->second);
  }

  std::vector<SessionSummary> listing() && {
    std::vector<SessionSummary> listing;
    listing.reserve(order_.size());
    for (SessionSummary* summary : order_) listing.push_back(std::move(*summary));
    return listing;
  }

 private:
  struct ListedBefore {
    bool operator()(const SessionSummary* a, const SessionSummary* b) const { return listed_before(*a, *b); }
  };

  void drop(std::map<std::string, SessionSummary>::iterator held) {
    order_.erase(&held->second);
    room_.release(summary_bytes(held->second));
    by_id_.erase(held);
  }

  void cut_at(const SessionSummary& summary) {
    if (!cut_) note_list_cut("Claude Code's saved conversations");
    cut_ = SessionSummary{summary.session_id, std::nullopt, {}, summary.updated_at};
  }

  std::map<std::string, SessionSummary> by_id_;
  std::set<SessionSummary*, ListedBefore> order_;
  ListBound room_ = listing_bound();
  // The place in the listing's order from which nothing is taken.
  std::optional<SessionSummary> cut_;
};

}  // namespace

void scan_transcript_window(std::string_view window, std::string_view conversation_id, bool is_last_window,
                            bool runs_on, TranscriptScan& scan) {
  while (!window.empty()) {
    const auto end = window.find('\n');
    const std::string_view line = window.substr(0, end);
    window = end == std::string_view::npos ? std::string_view() : window.substr(end + 1);
    std::optional<json> record;
    if (end == std::string_view::npos && runs_on) {
      record = cut_record(line, !scan.records.first_user_text);
    } else {
      record = parse_bounded_json(line);
    }
    if (!record || !record->is_object()) continue;
    if (claude_record_owner(*record, conversation_id) != ClaudeRecordOwner::Conversation) continue;
    if (scan.records.take(*record)) scan.custom_title_in_last_window = is_last_window;
  }
}

Task<Result<std::vector<SessionSummary>>> list_claude_conversations() {
  auto found = claude_projects_dir();
  if (!found) co_return std::move(found).error();
  const fs::path projects = std::move(*found);

  auto read_projects = [projects] { return read_directory(projects); };
  auto project_entries = co_await run_blocking(std::move(read_projects));
  if (!project_entries) co_return std::move(project_entries).error();
  if (project_entries->missing) co_return std::vector<SessionSummary>();
  if (project_entries->open_error) {
    co_return Error("Could not read Claude Code's projects directory.").caused_by(std::move(*project_entries->open_error));
  }

  FirstConversations kept;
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
      if (*record) kept.offer(std::move(**record));
    }
  }
  co_return std::move(kept).listing();
}

}  // namespace tidewharf
