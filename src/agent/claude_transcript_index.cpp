#include "agent/claude_transcript_index.hpp"

#include <algorithm>

#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::size_t kReadBuffer = 8192;

// A parse failure at the very end of the data: the line was cut off while
// being written.
bool ended_inside_value(const json::parse_error& error, std::string_view line) {
  return error.byte > line.size();
}

void index_record(const json& record, std::uint64_t offset, std::uint64_t length, ClaudeTranscriptIndex& index) {
  index.records.take(record);
  const json& type = json_member(record, "type");
  const bool compact_boundary = json_member(record, "subtype") == "compact_boundary";
  if (const json& uuid = json_member(record, "uuid"); uuid.is_string()) {
    const json& parent = json_member(record, "parentUuid");
    index.lines[uuid.get<std::string>()] =
        IndexedLine{parent.is_string() ? std::optional<std::string>(parent.get<std::string>()) : std::nullopt, offset,
                    length};
    if (type == "user" || type == "assistant" || compact_boundary) index.leaf = uuid.get<std::string>();
  }
  if (type == "system" && compact_boundary) {
    if (record.contains("compactMetadata")) {
      index.compactions.push_back(record["compactMetadata"]);
    } else if (record.contains("compact_metadata")) {
      index.compactions.push_back(record["compact_metadata"]);
    }
  }
}

}  // namespace

Result<ClaudeTranscriptIndex> index_claude_transcript(platform::ReadOnlyFile& file, std::uint64_t size,
                                                      std::string_view conversation_id) {
  ClaudeTranscriptIndex index;
  std::uint64_t unread = size;
  std::uint64_t offset = 0;  // where the line at `begin` lies in the file
  std::string buffer;
  std::size_t begin = 0;     // start of the line being gathered
  std::size_t searched = 0;  // how much of it is known to hold no line feed
  for (;;) {
    const auto line_feed = buffer.find('\n', begin + searched);
    if (line_feed == std::string::npos && unread > 0) {
      // Only the new bytes are searched for the line's end, and the taken
      // lines are dropped once per read: a line of any length costs its own
      // bytes once.
      buffer.erase(0, begin);
      begin = 0;
      searched = buffer.size();
      // A long line is read in pieces as long as what it already holds, so
      // its reads double in size instead of costing one call per 8 KiB.
      const std::uint64_t wanted = std::max<std::uint64_t>(kReadBuffer, buffer.size());
      auto read = file.append_up_to(buffer, static_cast<std::size_t>(std::min(wanted, unread)));
      if (!read) return std::move(read).error();
      unread = *read == 0 ? 0 : unread - *read;
      continue;
    }
    if (begin == buffer.size()) return index;
    const std::size_t length = line_feed == std::string::npos ? buffer.size() - begin : line_feed + 1 - begin;
    const std::string_view line(buffer.data() + begin, length);
    json record;
    try {
      record = json::parse(line);
    } catch (const json::parse_error& error) {
      if (line.back() != '\n' && ended_inside_value(error, line)) return index;
      return Error("The saved Claude Code conversation contains invalid JSON.")
          .caused_by(Error(error.what(), ErrorKind::InvalidData));
    }
    const std::uint64_t line_offset = offset;
    offset += length;
    begin += length;
    searched = 0;
    switch (claude_record_owner(record, conversation_id)) {
      case ClaudeRecordOwner::SideConversation:
        continue;
      case ClaudeRecordOwner::OtherConversation:
        return Error("The transcript contains another Claude Code conversation.");
      case ClaudeRecordOwner::Conversation:
        index_record(record, line_offset, length, index);
        break;
    }
  }
}

}  // namespace tidewharf
