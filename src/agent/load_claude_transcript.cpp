/*
 * Rebuilds a saved conversation from its transcript. The file is first indexed, compactions are
 * spliced into the index's parent links, and the branch is walked back from its leaf; the lines of
 * that branch are then read again, oldest first, and turned into messages. Splicing must come
 * before the walk, since it changes the path the walk follows. Later records may alter messages
 * already kept, and each such change is followed by a reweigh. Reading and image embedding run
 * through run_blocking; afterwards the coroutine marks tools left unfinished as cancelled and
 * fills the result.
 */
#include "agent/load_claude_transcript.hpp"

#include <deque>
#include <limits>

#include "agent/claude_store.hpp"
#include "agent/claude_transcript_index.hpp"
#include "agent/loaded_messages.hpp"
#include "agent/locate_claude_transcript.hpp"
#include "agent/nonblank_text.hpp"
#include "platform/file_links.hpp"
#include "platform/read_only_file.hpp"
#include "platform/return_free_memory.hpp"
#include "records/message.hpp"
#include "records/message_reads.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/json_text.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the blocking part of the load hands back to the runtime thread.
struct ReplayedTranscript {
  std::string cwd;
  LoadedMessages messages;
  std::optional<std::string> title;
  // Taken from the latest assistant record of the branch that reports its usage; empty when a
  // compact boundary came after that record.
  std::optional<std::uint64_t> context_tokens;
  // A running total handed to the embedding of each message in turn, so that all texts draw on one
  // allowance.
  std::uint64_t embedded_image_bytes = 0;
};

std::optional<std::string> first_string(const json& object, const char* first, const char* second) {
  if (auto value = string_member(object, first)) return value;
  return string_member(object, second);
}

// Puts the messages a compaction preserved between its anchor and whatever followed the anchor.
// With anchor S, preserved list a, b and a later record C whose parent is S, a gets parent S, b
// gets parent a, and C is moved onto b, so walking back from C gives b, a, S. Metadata that names
// no preserved messages changes nothing.
Result<void> splice_compaction(const json& metadata, ClaudeTranscriptIndex& index) {
  if (!metadata.is_object()) return {};
  const json* shape = nullptr;
  bool preserved_list = true;
  // Either spelling is accepted and the first one present wins. A message list is preferred to a
  // segment, which is looked for only when no list is there.
  for (const char* key : {"preservedMessages", "preserved_messages"}) {
    if (!shape && metadata.contains(key)) shape = &metadata[key];
  }
  if (!shape) {
    preserved_list = false;
    for (const char* key : {"preserved_segment", "preservedSegment"}) {
      if (!shape && metadata.contains(key)) shape = &metadata[key];
    }
  }
  if (!shape) return {};
  const auto anchor_id = first_string(*shape, "anchor_uuid", "anchorUuid");
  if (!anchor_id) return Error("Saved compaction has no anchor message.");
  const RecordKey anchor = record_key(*anchor_id);
  RecordKey head;
  RecordKey tail;
  if (preserved_list) {
    const json& uuids = json_member(*shape, "uuids");
    if (!uuids.is_array()) return Error("Saved compaction has no preserved message list.");
    std::vector<RecordKey> listed;
    for (const json& id : uuids) {
      if (!id.is_string()) return Error("Saved compaction has an invalid message ID.");
      listed.push_back(record_key(id.get_ref<const std::string&>()));
    }
    if (listed.empty() || index.lines.empty()) return {};
    // Every listed message must be in the index before the first link is changed: a single missing
    // one leaves the index as it was instead of half spliced. It also makes the dereference of
    // position() below valid.
    for (const auto& id : listed) {
      if (index.find(id) == nullptr) return {};
    }
    RecordKey previous = anchor;
    for (const auto& id : listed) {
      index.set_parent(*index.position(id), previous);
      previous = id;
    }
    head = listed.front();
    tail = listed.back();
  } else {
    auto found_head = first_string(*shape, "head_uuid", "headUuid");
    if (!found_head) return Error("Saved compaction has no preserved head message.");
    auto found_tail = first_string(*shape, "tail_uuid", "tailUuid");
    if (!found_tail) return Error("Saved compaction has no preserved tail message.");
    head = record_key(*found_head);
    tail = record_key(*found_tail);
    // A segment names just its two ends, so only the head is relinked and the records between head
    // and tail keep the parents they have.
    if (auto line = index.position(head)) index.set_parent(*line, anchor);
  }
  // The head is left out because its parent is now the anchor as well: moved onto the tail, it
  // would close a loop from tail to head and back, which walk_branch rejects.
  for (std::size_t line = 0; line < index.lines.size(); ++line) {
    if (index.lines[line].id != head && index.parent(line) == anchor) index.set_parent(line, tail);
  }
  // When the anchor was itself the end of the branch, no child leads to the tail, so the leaf has
  // to move there or the walk would miss the preserved messages.
  if (index.leaf == anchor) index.leaf = tail;
  return {};
}

// The positions in `index.lines` of the records of the current branch, oldest
// first. The branch is walked twice, to count it and then to list it, so that
// the list is made once at its size.
Result<std::vector<std::uint32_t>> walk_branch(const ClaudeTranscriptIndex& index) {
  // Marks each line met, so that a parent cycle ends in an error instead of an endless walk. The
  // second walk takes the same path and needs no checks of its own.
  std::vector<bool> visited(index.lines.size());
  std::size_t length = 0;
  for (std::optional<RecordKey> current = index.leaf; current;) {
    const auto at = index.position(*current);
    if (!at) return Error("Claude Code's saved conversation has a missing parent message.");
    if (visited[*at]) return Error("Claude Code's saved conversation contains a parent cycle.");
    visited[*at] = true;
    ++length;
    current = index.parent(*at);
  }
  std::vector<std::uint32_t> branch(length);
  // The walk goes from newest to oldest, so the list is filled from its back: a leaf C with parent
  // B and grandparent A gives length 3 and the order A, B, C. The loop's step reads the parent of
  // the slot just written and then moves on to the slot before it.
  auto slot = branch.rbegin();
  for (std::optional<RecordKey> current = index.leaf; current; current = index.parent(*slot++)) {
    *slot = static_cast<std::uint32_t>(*index.position(*current));
  }
  return branch;
}

// Takes the count so far and returns the count after this record. An assistant record with usage
// replaces it by the sum of its input and cache tokens, so 10 input, 200 created and 3000 read
// give 3210. A compact boundary clears it, and other records pass it on unchanged.
Result<std::optional<std::uint64_t>> context_tokens_of(const json& record, std::optional<std::uint64_t> tokens) {
  if (json_member(record, "subtype") == "compact_boundary") tokens.reset();
  const json& usage = json_member(json_member(record, "message"), "usage");
  const json& input = json_member(usage, "input_tokens");
  if (json_member(record, "type") != "assistant" || !input.is_number_unsigned()) return tokens;
  std::uint64_t sum = input.get<std::uint64_t>();
  for (const char* key : {"cache_creation_input_tokens", "cache_read_input_tokens"}) {
    const json& extra = json_member(usage, key);
    if (!extra.is_number_unsigned()) continue;
    const auto value = extra.get<std::uint64_t>();
    // Compared by subtraction before adding, because an unsigned sum that overflowed would wrap to
    // a small, believable number.
    if (sum > std::numeric_limits<std::uint64_t>::max() - value) {
      return Error("Claude Code returned an invalid context token count.");
    }
    sum += value;
  }
  return std::optional<std::uint64_t>(sum);
}

// A message whose ID is already held replaces the held one in its place, so the order of first
// appearance stays.
void keep_message(json message, const json& record, LoadedMessages& kept) {
  // The text of a compaction summary becomes the output of the compact tool it belongs to, found
  // by the record's own ID or its parent's. With no such tool held, it goes on below as an
  // ordinary message.
  if (json_member(record, "isCompactSummary") == true && json_member(message, "type") == "text") {
    const json& uuid = json_member(record, "uuid");
    const json& parent = json_member(record, "parentUuid");
    for (json& held : kept.messages()) {
      if (json_member(held, "type") == "tool" && json_member(held, "name") == "compact" &&
          ((uuid.is_string() && json_member(held, "id") == uuid) || (parent.is_string() && json_member(held, "id") == parent))) {
        held["output"] = json_member(message, "text");
        kept.reweigh(held);
        return;
      }
    }
  }
  const json& id = json_member(message, "id");
  for (json& held : kept.messages()) {
    if (json_member(held, "id") == id) {
      held = std::move(message);
      kept.reweigh(held);
      return;
    }
  }
  kept.push(std::move(message));
}

// Missing or null content gives null and a string is passed on as it is. A list of text parts is
// joined with newlines, an empty list giving an empty string. A single part of another kind makes
// the whole list come back as JSON text, and the texts joined until then are dropped.
Result<json> tool_output(const json& block) {
  if (!block.contains("content") || block["content"].is_null()) return json();
  const json& content = block["content"];
  if (content.is_string()) return content;
  if (!content.is_array()) return Error("The saved tool result has invalid output.");
  std::string joined;
  bool first = true;
  for (const json& part : content) {
    if (json_member(part, "type") != "text" || !json_member(part, "text").is_string()) return json(json_text(content, 2));
    if (!first) joined += '\n';
    joined += part["text"].get_ref<const std::string&>();
    first = false;
  }
  return json(joined);
}

Result<void> apply_tool_results(const json& record, LoadedMessages& kept, const TranscriptTranslation& translation) {
  const json& content = json_member(json_member(record, "message"), "content");
  if (!content.is_array()) return {};
  // Counted beforehand because the structured result further down belongs to the record and not to
  // a block: it can be matched to a tool only when the record holds exactly one result.
  std::size_t result_blocks = 0;
  for (const json& block : content) {
    if (json_member(block, "type") == "tool_result") ++result_blocks;
  }
  for (const json& block : content) {
    if (json_member(block, "type") != "tool_result") continue;
    const json& tool_id = json_member(block, "tool_use_id");
    if (!tool_id.is_string()) return Error("The saved tool result has no tool ID.");
    const json& error_flag = json_member(block, "is_error");
    if (!error_flag.is_null() && !error_flag.is_boolean()) return Error("The saved tool result has an invalid error flag.");
    const bool is_error = error_flag == true;
    json* tool = nullptr;
    for (json& held : kept.messages()) {
      if (json_member(held, "id") == tool_id) {
        tool = &held;
        break;
      }
    }
    // A result whose call is not among the kept messages is passed over without an error.
    if (!tool) continue;
    if (json_member(*tool, "type") != "tool") return Error("The saved tool result refers to a text message.");
    auto output = tool_output(block);
    if (!output) return std::move(output).error();
    (*tool)["completed"] = !is_error;
    (*tool)["failed"] = is_error;
    // Together with the two lines above, this leaves exactly one of the state flags true:
    // completed or failed.
    for (const char* flag : {"needs_approval", "running", "rejected", "cancelled"}) (*tool)[flag] = false;
    (*tool)["error"] = is_error && output->is_string() ? *output : json();
    (*tool)["output"] = *output;
    kept.reweigh(*tool);
    if (is_error || json_member(*tool, "name") != "patch" || result_blocks != 1) continue;
    const json* structured = &json_member(record, "toolUseResult");
    if (!record.contains("toolUseResult")) structured = &json_member(record, "tool_use_result");
    auto changes = translation.normalize_file_changes(*structured);
    // The structured changes only refine the message, so when they cannot be read the tool keeps
    // the output set above.
    if (!changes) continue;
    const json& file_path = json_member(*tool, "file_path");
    for (const FileChange& change : *changes) {
      if (file_path.is_string() && change.path == file_path.get_ref<const std::string&>()) {
        (*tool)["changes"] = json::array({serialize_file_change(change)});
        (*tool)["detail"] = nullptr;
        // Weighed a second time, since the changes were added and the detail cleared after the
        // first weighing.
        kept.reweigh(*tool);
        break;
      }
    }
  }
  return {};
}

Result<ReplayedTranscript> read_transcript(const fs::path& path, const std::string& conversation_id,
                                           const TranscriptTranslation& translation) {
  // The path was found to be a regular file, but may have been swapped for
  // a FIFO since: opening never waits, and the open file is checked again.
  auto file = platform::ReadOnlyFile::open_regular(path);
  if (!file) {
    if (file.error().kind() == ErrorKind::InvalidInput) {
      return Error("The saved Claude Code conversation path is not a file.");
    }
    return std::move(file).error();
  }
  auto info = file->info();
  if (!info) return std::move(info).error();
  auto index = index_claude_transcript(*file, info->size, conversation_id);
  if (!index) return std::move(index).error();
  // Each splice works on the links the ones before it left, so the order of the compactions
  // matters.
  for (const json& metadata : index->compactions) {
    if (auto spliced = splice_compaction(metadata, *index); !spliced) return std::move(spliced).error();
  }
  ClaudeRecordScan& found = index->records;
  if (!found.custom_title) {
    fs::path companion = path;
    // Without its extension the transcript's path names the directory beside it, where the
    // companion title file is kept.
    companion.replace_extension();
    auto title = read_companion_title(companion / "custom-title.json");
    if (!title) return std::move(title).error();
    if (*title) found.custom_title = std::move(*title);
  }
  if (!found.cwd) return Error("Claude Code's saved conversation has no working directory.");
  if (!platform::is_absolute_path_text(*found.cwd)) {
    return Error("Claude Code's saved working directory is not absolute.");
  }
  auto branch = walk_branch(*index);
  if (!branch) return std::move(branch).error();

  ReplayedTranscript replayed;
  for (const std::uint32_t position : *branch) {
    const IndexedLine& line = index->lines[position];
    if (auto sought = file->seek(line.offset); !sought) return std::move(sought).error();
    auto bytes = file->read_up_to(static_cast<std::size_t>(line.length));
    if (!bytes) {
      return Error("Claude Code's saved conversation changed while it was being read.").caused_by(std::move(bytes).error());
    }
    // The index holds offsets and lengths from an earlier pass, so a short read means that the
    // file has shrunk since then.
    if (bytes->size() != line.length) {
      return Error("Claude Code's saved conversation changed while it was being read.")
          .caused_by(Error("early eof", ErrorKind::UnexpectedEof));
    }
    json record;
    try {
      record = json::parse(*bytes);
    } catch (const json::parse_error& error) {
      return Error(error.what(), ErrorKind::InvalidData);
    }
    // Gives the record the second spelling as well, before convert_record sees it.
    if (record.is_object() && record.contains("compactMetadata")) record["compact_metadata"] = record["compactMetadata"];
    auto tokens = context_tokens_of(record, replayed.context_tokens);
    if (!tokens) return std::move(tokens).error();
    replayed.context_tokens = *tokens;
    auto messages = translation.convert_record(record);
    if (!messages) return std::move(messages).error();
    for (json& message : *messages) keep_message(std::move(message), record, replayed.messages);
    // Runs after the record's own messages are kept, so that a result can also find a tool that
    // arrived in the same record.
    if (auto applied = apply_tool_results(record, replayed.messages, translation); !applied) {
      return std::move(applied).error();
    }
    replayed.messages.trim();
  }
  replayed.cwd = std::move(*found.cwd);
  replayed.title = found.title();
  return replayed;
}

// The saved texts with their images inlined, in order, all of them within
// the one limit of the thread they fill.
void embed_images(ReplayedTranscript& replayed, const TranscriptTranslation& translation) {
  const fs::path base(replayed.cwd);
  for (json& message : replayed.messages.messages()) {
    json* text = find_member(message, "text");
    if (text == nullptr || !text->is_string()) continue;
    *text = translation.embed_markdown_images(std::move(text->get_ref<std::string&>()), base,
                                              replayed.embedded_image_bytes);
  }
}

}  // namespace

Task<Result<LoadedTranscript>> load_claude_transcript(Agent, std::string conversation_id,
                                                      TranscriptTranslation translation) {
  auto id = parse_claude_conversation_id(conversation_id);
  if (!id) co_return std::move(id).error();
  auto located = co_await locate_claude_transcript(*id);
  if (!located) co_return std::move(located).error();
  // The closure owns its path, ID and translation, as it is handed to run_blocking and must not
  // lean on this coroutine's variables.
  auto read = [path = std::move(located->path), id = *id, translation] {
    auto replayed = read_transcript(path, id, translation);
    // The index of a long conversation, now freed, is given back before the
    // document is made from what the read kept.
    platform::return_free_memory();
    if (replayed) embed_images(*replayed, translation);
    return replayed;
  };
  auto replayed = co_await run_blocking(std::move(read));
  if (!replayed) co_return std::move(replayed).error();

  LoadedTranscript loaded;
  loaded.working_directory = replayed->cwd;
  loaded.title = std::move(replayed->title);
  loaded.context_tokens = replayed->context_tokens;
  loaded.embedded_image_bytes = replayed->embedded_image_bytes;
  for (json& message : std::move(replayed->messages).take()) {
    // A tool still unfinished when the branch ends will get no result from this transcript, so it
    // is shown as cancelled. The other state flags are cleared so that it does not also appear to
    // be running or awaiting approval.
    if (is_unfinished_tool(message)) {
      for (const char* flag : {"needs_approval", "running", "completed", "rejected", "failed"}) message[flag] = false;
      message["cancelled"] = true;
    }
    loaded.messages.push_back(std::move(message));
  }
  co_return loaded;
}

}  // namespace tidewharf
