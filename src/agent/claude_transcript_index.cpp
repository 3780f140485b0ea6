#include "agent/claude_transcript_index.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <utility>

#include "agent/claude_record_outline.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::size_t kReadBuffer = 64 * 1024;

static_assert(sizeof(IndexedLine) == 32, "an indexed line is kept in four words");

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

Result<void> index_record(json&& record, std::uint64_t offset, std::uint64_t length, ClaudeTranscriptIndex& index) {
  const json& type = json_member(record, "type");
  const bool compact_boundary = json_member(record, "subtype") == "compact_boundary";
  if (const json& uuid = json_member(record, "uuid"); uuid.is_string()) {
    if (index.lines.size() >= std::numeric_limits<std::uint32_t>::max()) {
      return Error("The saved Claude Code conversation has too many records.");
    }
    const RecordKey id = record_key(uuid.get_ref<const std::string&>());
    IndexedLine line{id, offset, length};
    if (const json& parent = json_member(record, "parentUuid"); parent.is_string()) {
      const RecordKey parent_id = record_key(parent.get_ref<const std::string&>());
      if (!index.lines.empty() && index.lines.back().id == parent_id) {
        line.link = ParentLink::PreviousLine;
      } else {
        line.link = ParentLink::Named;
        index.named_parents.push_back({static_cast<std::uint32_t>(index.lines.size()), parent_id});
      }
    }
    index.lines.push_back(line);
    if (type == "user" || type == "assistant" || compact_boundary) index.leaf = id;
  }
  if (type == "system" && compact_boundary) {
    if (record.contains("compactMetadata")) {
      index.compactions.push_back(std::move(record["compactMetadata"]));
    } else if (record.contains("compact_metadata")) {
      index.compactions.push_back(std::move(record["compact_metadata"]));
    }
  }
  index.records.take(record);
  return {};
}

// Sorts the lines by id, keeping of each id only its last line (the one
// furthest into the file).
void sort_by_id(ClaudeTranscriptIndex& index) {
  const auto& lines = index.lines;
  std::vector<std::uint32_t> order(lines.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return lines[a].id != lines[b].id ? lines[a].id < lines[b].id : a < b;
  });
  auto kept = order.begin();
  for (auto line = order.begin(); line != order.end(); ++line) {
    auto next = std::next(line);
    if (next != order.end() && lines[*next].id == lines[*line].id) continue;
    *kept++ = *line;
  }
  order.erase(kept, order.end());
  order.shrink_to_fit();
  index.by_id = std::move(order);
}

bool by_line(const NamedParent& held, std::size_t line) { return held.line < line; }

}  // namespace

RecordKey record_key(std::string_view id) { return RecordKey{std::hash<std::string_view>{}(id), fnv1a(id)}; }

std::optional<std::size_t> ClaudeTranscriptIndex::position(const RecordKey& id) const {
  auto found = std::lower_bound(by_id.begin(), by_id.end(), id,
                                [this](std::uint32_t held, const RecordKey& sought) { return lines[held].id < sought; });
  if (found == by_id.end() || lines[*found].id != id) return std::nullopt;
  return static_cast<std::size_t>(*found);
}

IndexedLine* ClaudeTranscriptIndex::find(const RecordKey& id) {
  auto at = position(id);
  return at ? &lines[*at] : nullptr;
}

const IndexedLine* ClaudeTranscriptIndex::find(const RecordKey& id) const {
  auto at = position(id);
  return at ? &lines[*at] : nullptr;
}

std::optional<RecordKey> ClaudeTranscriptIndex::parent(std::size_t line) const {
  switch (lines[line].link) {
    case ParentLink::None:
      return std::nullopt;
    case ParentLink::PreviousLine:
      return lines[line - 1].id;
    case ParentLink::Named:
      break;
  }
  return std::lower_bound(named_parents.begin(), named_parents.end(), line, by_line)->parent;
}

void ClaudeTranscriptIndex::set_parent(std::size_t line, std::optional<RecordKey> parent) {
  auto named = std::lower_bound(named_parents.begin(), named_parents.end(), line, by_line);
  const bool was_named = lines[line].link == ParentLink::Named;
  if (parent && !(line > 0 && lines[line - 1].id == *parent)) {
    lines[line].link = ParentLink::Named;
    if (was_named) {
      named->parent = *parent;
    } else {
      named_parents.insert(named, NamedParent{static_cast<std::uint32_t>(line), *parent});
    }
    return;
  }
  lines[line].link = parent ? ParentLink::PreviousLine : ParentLink::None;
  if (was_named) named_parents.erase(named);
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
        sort_by_id(index);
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
        if (auto indexed = index_record(std::move(outline.record), line_offset, length, index); !indexed) {
          return std::move(indexed).error();
        }
        break;
    }
  }
  if (lines.read_error()) return std::move(*lines.read_error());
  sort_by_id(index);
  return index;
}

}  // namespace tidewharf
