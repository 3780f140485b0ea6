#include "agent/claude_transcript_index.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "agent/claude_record_outline.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::size_t kReadBuffer = 64 * 1024;

// The transcript's bytes, one line at a time, through one buffer of fixed
// size: the parser reads a line straight from it, so a line of any length
// is never gathered in memory, and every byte is read and parsed once.
class TranscriptLines {
 public:
  TranscriptLines(platform::ReadOnlyFile& file, std::uint64_t size) : file_(file), unread_(size) {
    at_ = piece_start_ = piece_end_ = buffer_.data();
  }

  // Whether there is a next line; false at the end of the data or after a
  // read failure.
  bool next_line() {
    length_ = 0;
    ran_out_ = false;
    if (at_ == buffer_end() && !refill()) return false;
    start_piece();
    return true;
  }
  // The line's bytes, line feed included, once the parser has read to its
  // end (always, after a parse that succeeded).
  std::uint64_t length() const { return length_; }
  // The parser read to the end of the data, and the line has no line feed.
  bool ran_out() const { return ran_out_; }
  std::optional<Error>& read_error() { return read_error_; }

  // The line as the parser reads it: up to and including its line feed.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    explicit Iterator(TranscriptLines& lines) : lines_(&lines) {}
    char operator*() const { return *lines_->at_; }
    Iterator& operator++() {
      ++lines_->at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    // Only ever compared with the default one, which stands for the line's end.
    friend bool operator==(const Iterator& a, const Iterator& b) { return (a.lines_ ? a : b).at_end(); }

   private:
    bool at_end() const { return lines_ == nullptr || (lines_->at_ == lines_->piece_end_ && !lines_->next_piece()); }

    TranscriptLines* lines_ = nullptr;
  };

 private:
  const char* buffer_end() const { return buffer_.data() + buffer_.size(); }

  // The part of the line that the buffer holds: up to its line feed, or to
  // the buffer's end.
  void start_piece() {
    piece_start_ = at_;
    const void* line_feed = std::memchr(at_, '\n', static_cast<std::size_t>(buffer_end() - at_));
    piece_has_line_feed_ = line_feed != nullptr;
    piece_end_ = piece_has_line_feed_ ? static_cast<const char*>(line_feed) + 1 : buffer_end();
  }

  // The parser has read the piece: the line goes on in the next buffer, or
  // it has ended.
  bool next_piece() {
    length_ += static_cast<std::uint64_t>(piece_end_ - piece_start_);
    piece_start_ = piece_end_;
    if (piece_has_line_feed_) return false;
    if (!refill()) {
      ran_out_ = !read_error_;
      return false;
    }
    start_piece();
    return true;
  }

  bool refill() {
    if (unread_ == 0 || read_error_) return false;
    buffer_.clear();
    auto read = file_.append_up_to(buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, unread_)));
    at_ = piece_start_ = piece_end_ = buffer_.data();
    if (!read) {
      read_error_ = std::move(read).error();
      return false;
    }
    unread_ = *read == 0 ? 0 : unread_ - *read;
    return *read > 0;
  }

  platform::ReadOnlyFile& file_;
  std::uint64_t unread_;
  std::string buffer_;
  const char* at_ = nullptr;  // the parser's next byte
  const char* piece_start_ = nullptr;
  const char* piece_end_ = nullptr;
  bool piece_has_line_feed_ = false;
  bool ran_out_ = false;
  std::uint64_t length_ = 0;
  std::optional<Error> read_error_;
};

// FNV-1a: a digest independent of the standard library's string hash.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t digest = 14695981039346656037ull;
  for (unsigned char byte : text) {
    digest ^= byte;
    digest *= 1099511628211ull;
  }
  return digest;
}

void index_record(json&& record, std::uint64_t offset, std::uint64_t length, ClaudeTranscriptIndex& index) {
  const json& type = json_member(record, "type");
  const bool compact_boundary = json_member(record, "subtype") == "compact_boundary";
  if (const json& uuid = json_member(record, "uuid"); uuid.is_string()) {
    const json& parent = json_member(record, "parentUuid");
    const RecordKey id = record_key(uuid.get_ref<const std::string&>());
    index.lines.push_back(IndexedLine{
        id, parent.is_string() ? std::optional<RecordKey>(record_key(parent.get_ref<const std::string&>())) : std::nullopt,
        offset, length});
    if (type == "user" || type == "assistant" || compact_boundary) index.leaf = id;
  }
  if (type == "system" && compact_boundary) {
    if (record.contains("compactMetadata")) {
      index.compactions.push_back(std::move(record["compactMetadata"]));
    } else if (record.contains("compact_metadata")) {
      index.compactions.push_back(std::move(record["compact_metadata"]));
    }
  }
  // Last: it takes the user text out of the record.
  index.records.take(std::move(record));
}

// Sorted by id, of each id only its last line (the one furthest into the file).
void settle_lines(std::deque<IndexedLine>& lines) {
  std::sort(lines.begin(), lines.end(), [](const IndexedLine& a, const IndexedLine& b) {
    return a.id != b.id ? a.id < b.id : a.offset < b.offset;
  });
  auto kept = lines.begin();
  for (auto line = lines.begin(); line != lines.end(); ++line) {
    auto next = std::next(line);
    if (next != lines.end() && next->id == line->id) continue;
    *kept++ = *line;
  }
  lines.erase(kept, lines.end());
  lines.shrink_to_fit();
}

}  // namespace

RecordKey record_key(std::string_view id) { return RecordKey{std::hash<std::string_view>{}(id), fnv1a(id)}; }

std::optional<std::size_t> ClaudeTranscriptIndex::position(const RecordKey& id) const {
  auto line = std::lower_bound(lines.begin(), lines.end(), id,
                               [](const IndexedLine& held, const RecordKey& sought) { return held.id < sought; });
  if (line == lines.end() || line->id != id) return std::nullopt;
  return static_cast<std::size_t>(line - lines.begin());
}

IndexedLine* ClaudeTranscriptIndex::find(const RecordKey& id) {
  auto at = position(id);
  return at ? &lines[*at] : nullptr;
}

const IndexedLine* ClaudeTranscriptIndex::find(const RecordKey& id) const {
  auto at = position(id);
  return at ? &lines[*at] : nullptr;
}

Result<ClaudeTranscriptIndex> index_claude_transcript(platform::ReadOnlyFile& file, std::uint64_t size,
                                                      std::string_view conversation_id) {
  ClaudeTranscriptIndex index;
  TranscriptLines lines(file, size);
  std::uint64_t offset = 0;  // where the current line lies in the file
  while (lines.next_line()) {
    ClaudeRecordOutline outline(!index.records.first_user_text);
    json::sax_parse(TranscriptLines::Iterator(lines), TranscriptLines::Iterator(), &outline);
    if (lines.read_error()) return std::move(*lines.read_error());
    if (outline.failure) {
      // A failure where the data ended inside a value, on a line without its
      // line feed: the line was cut off while being written.
      if (lines.ran_out() && outline.failure->byte > lines.length()) {
        settle_lines(index.lines);
        return index;
      }
      return Error("The saved Claude Code conversation contains invalid JSON.")
          .caused_by(Error(std::move(outline.failure->what), ErrorKind::InvalidData));
    }
    const std::uint64_t length = lines.length();
    const std::uint64_t line_offset = offset;
    offset += length;
    switch (claude_record_owner(outline.record, conversation_id)) {
      case ClaudeRecordOwner::SideConversation:
        continue;
      case ClaudeRecordOwner::OtherConversation:
        return Error("The transcript contains another Claude Code conversation.");
      case ClaudeRecordOwner::Conversation:
        index_record(std::move(outline.record), line_offset, length, index);
        break;
    }
  }
  if (lines.read_error()) return std::move(*lines.read_error());
  settle_lines(index.lines);
  return index;
}

}  // namespace tidewharf
