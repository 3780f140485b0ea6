#pragma once
// One line of a Claude Code transcript parsed for the first pass over it:
// the whole line is checked as JSON, but only the members that the pass
// reads are kept. A pasted log or a large tool output can make one record
// hundreds of megabytes; the pass never builds what it would throw away, and
// the one long text it may keep (the first user text, a title of last
// resort) is moved out of the parser instead of copied.
//
// The record kept reads the same as the fully parsed one through
// `json_member`: `isSidechain`, `sessionId`, `cwd`, `relocatedCwd`,
// `customTitle`, `aiTitle`, `summary`, `type`, `subtype`, `uuid` and
// `parentUuid` when they are not arrays or objects; `message` . `content`
// when it is a string, or the first of its blocks whose `type` is "text" and
// whose `text` is a string (with those two members only); and the whole of
// `compactMetadata` and `compact_metadata`. Of repeated names the last counts,
// as in the parsed value. A line that is not an object keeps null.
//
// A line that the input cut off (the head of a long transcript, read alone)
// keeps what was read whole before the cut; when the cut fell inside the user
// text, at least a title's length of it (the title_bytes limit) is kept as the
// text, since the title made of it is then the one the whole text makes.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewharf {

// A handler for nlohmann::json::sax_parse.
class ClaudeRecordOutline {
 public:
  using json = nlohmann::json;

  struct ParseFailure {
    std::size_t byte = 0;  // the parser's position: past the input when the text ended inside a value
    std::string what;
  };

  // `with_user_text` false leaves `message` out: the first user text is
  // already known.
  explicit ClaudeRecordOutline(bool with_user_text) : with_user_text_(with_user_text) {}
  ClaudeRecordOutline(const ClaudeRecordOutline&) = delete;
  ClaudeRecordOutline& operator=(const ClaudeRecordOutline&) = delete;

  json record;
  std::optional<ParseFailure> failure;

  bool null();
  bool boolean(bool value);
  bool number_integer(json::number_integer_t value);
  bool number_unsigned(json::number_unsigned_t value);
  bool number_float(json::number_float_t value, const std::string& text);
  bool string(std::string& value);
  bool binary(json::binary_t& value);
  bool start_object(std::size_t elements);
  bool key(std::string& name);
  bool end_object();
  bool start_array(std::size_t elements);
  bool end_array();
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& error);

 private:
  // What a value is to the pass, from where it stands in the record.
  enum class Part {
    Record,   // the line's value
    Member,   // a kept scalar member of the record or of a content block
    Message,  // the record's `message`
    Content,  // its `content`
    Block,    // an element of `content`
    Whole,    // compaction metadata, or inside it
    Skipped,  // anything else
  };
  struct Open {
    json* value = nullptr;  // null when skipped
    Part part = Part::Skipped;
    bool text_found = false;  // for `content`: its first text block is kept
  };

  Part next_part() const;
  json& slot();
  bool scalar(json value);
  bool open(Part part, json::value_t kind);

  bool with_user_text_;
  std::vector<Open> open_;
  Part member_part_ = Part::Skipped;  // of the value after the last name
  std::string member_name_;
};

}  // namespace tidewharf
