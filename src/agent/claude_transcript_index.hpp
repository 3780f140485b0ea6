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

struct IndexedLine {
  RecordKey id;
  std::optional<RecordKey> parent;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // line feed included
};

struct ClaudeTranscriptIndex {
  // The records that have an id, sorted by it; a later line with the same id
  // wins. A deque grows without copying what it holds.
  std::deque<IndexedLine> lines;
  std::optional<RecordKey> leaf;            // the last user, assistant or compaction record
  std::vector<nlohmann::json> compactions;  // compaction metadata in file order
  ClaudeRecordScan records;

  // Where the record with this id stands in `lines`, or nothing.
  std::optional<std::size_t> position(const RecordKey& id) const;
  // The line of the record with this id, or null.
  IndexedLine* find(const RecordKey& id);
  const IndexedLine* find(const RecordKey& id) const;
  IndexedLine* find(std::string_view id) { return find(record_key(id)); }
};

// Reads the first `size` bytes of `file` (from its current position, the
// start) line by line; the cost grows with the bytes read, however long a
// line is. An unfinished last line, cut off while Claude Code was writing
// it, ends the pass. Blocking.
Result<ClaudeTranscriptIndex> index_claude_transcript(platform::ReadOnlyFile& file, std::uint64_t size,
                                                      std::string_view conversation_id);

}  // namespace tidewharf
