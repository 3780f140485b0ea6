#pragma once
// The first pass over a saved Claude Code transcript: one streaming read that
// keeps, per record, only its id, its parent and where its line lies in the
// file, beside the conversation's working directory and title candidates.
// The loader then reads back only the records of the current branch.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/claude_record_scan.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// A record id as the index keeps it: two independent 64-bit digests of its
// text, where the text itself would cost a heap block per record and per
// parent link (a transcript of many turns has tens of thousands of records).
struct RecordKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  auto operator<=>(const RecordKey&) const = default;
};
RecordKey record_key(std::string_view id);

// How a record names its parent. Almost every record's parent is the record
// on the line before it, which the index then keeps as one flag in place of a
// second key: the index of a long conversation holds tens of thousands of lines.
enum class ParentLink : std::uint8_t { None, PreviousLine, Named };

struct IndexedLine {
  RecordKey id;
  std::uint64_t offset = 0;
  std::uint64_t length : 62 = 0;  // line feed included
  ParentLink link : 2 = ParentLink::None;
};

// The parent of a line whose link is `Named`.
struct NamedParent {
  std::uint32_t line = 0;
  RecordKey parent;
};

struct ClaudeTranscriptIndex {
  // The records that have an id, in file order. A deque grows without
  // copying what it holds.
  std::deque<IndexedLine> lines;
  // Positions in `lines` sorted by id; of lines that repeat an id only the
  // last one, which is the one that counts.
  std::vector<std::uint32_t> by_id;
  // Sorted by line: the parents that are not the line before.
  std::vector<NamedParent> named_parents;
  std::optional<RecordKey> leaf;            // the last user, assistant or compaction record
  std::vector<nlohmann::json> compactions;  // compaction metadata in file order
  ClaudeRecordScan records;

  // Where the record with this id stands in `lines`, or nothing.
  std::optional<std::size_t> position(const RecordKey& id) const;
  // The line of the record with this id, or null.
  IndexedLine* find(const RecordKey& id);
  const IndexedLine* find(const RecordKey& id) const;
  IndexedLine* find(std::string_view id) { return find(record_key(id)); }
  // The id of the parent of the line at `line`, if it names one.
  std::optional<RecordKey> parent(std::size_t line) const;
  void set_parent(std::size_t line, std::optional<RecordKey> parent);
  // How many records the conversation has, each id counted once.
  std::size_t record_count() const { return by_id.size(); }
};

// Reads the first `size` bytes of `file` (from its current position, the
// start) line by line; the cost grows with the bytes read, however long a
// line is. An unfinished last line, cut off while Claude Code was writing
// it, ends the pass. Blocking.
Result<ClaudeTranscriptIndex> index_claude_transcript(platform::ReadOnlyFile& file, std::uint64_t size,
                                                      std::string_view conversation_id);

}  // namespace tidewharf
