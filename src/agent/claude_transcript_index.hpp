#pragma once
// The first pass over a saved Claude Code transcript: one streaming read that
// keeps, per record, only its id, its parent and where its line lies in the
// file, beside the conversation's working directory and title candidates.
// The loader then reads back only the records of the current branch.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/claude_record_scan.hpp"
#include "platform/read_only_file.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

struct IndexedLine {
  std::optional<std::string> parent;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // line feed included
};

struct ClaudeTranscriptIndex {
  std::map<std::string, IndexedLine> lines;  // by record id; a later line with the same id wins
  std::optional<std::string> leaf;           // the last user, assistant or compaction record
  std::vector<nlohmann::json> compactions;   // compaction metadata in file order
  ClaudeRecordScan records;
};

// Reads the first `size` bytes of `file` (from its current position, the
// start) line by line; the cost grows with the bytes read, however long a
// line is. An unfinished last line, cut off while Claude Code was writing
// it, ends the pass. Blocking.
Result<ClaudeTranscriptIndex> index_claude_transcript(platform::ReadOnlyFile& file, std::uint64_t size,
                                                      std::string_view conversation_id);

}  // namespace tidewharf
