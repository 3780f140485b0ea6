#include "agent/claude_record_outline.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "runtime/limits.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 11> kScalarMembers = {
    "isSidechain", "sessionId", "cwd",  "relocatedCwd", "customTitle", "aiTitle",
    "summary",     "type",      "subtype", "uuid",       "parentUuid",
};

bool is_text_block(const json& block) {
  return json_member(block, "type") == "text" && json_member(block, "text").is_string();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// How many bytes of `token` form whole escapes and whole characters: what an
// end of input leaves of the last one is left out.
std::size_t whole_length(std::string_view token) {
  std::size_t at = 0;
  while (at < token.size()) {
    std::size_t length = 1;
    const auto byte = static_cast<unsigned char>(token[at]);
    if (byte == '\\') {
      length = at + 1 < token.size() && token[at + 1] == 'u' ? 6 : 2;
      if (length == 6 && at + 6 <= token.size() && (token[at + 2] == 'd' || token[at + 2] == 'D') &&
          std::string_view("89abAB").find(token[at + 3]) != std::string_view::npos) {
        length = 12;  // a high surrogate, whole only with the low one after it
      }
    } else if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    if (at + length > token.size()) break;
    if (length >= 6 && !std::all_of(token.begin() + at + 2, token.begin() + at + 6, is_hex)) break;
    at += length;
  }
  return at;
}

// The start of a JSON string that the input ended inside of, a title's
// length of it when it holds that much: `token` is what the parser read of
// it, from its opening quote on (the six bytes of an escape may stand for
// one byte of text).
std::optional<std::string> cut_string(std::string_view token) {
  if (!token.starts_with('"')) return std::nullopt;
  token = token.substr(1, 6 * limit_bytes("title_bytes"));
  std::string closed = "\"";
  closed.append(token.substr(0, whole_length(token)));
  closed += '"';
  json value = json::parse(closed, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return std::move(value.get_ref<std::string&>());
}

}  // namespace

ClaudeRecordOutline::Part ClaudeRecordOutline::next_part() const {
  if (open_.empty()) return Part::Record;
  const Open& top = open_.back();
  if (top.value == nullptr) return Part::Skipped;
  if (top.value->is_object()) return member_part_;
  if (top.part == Part::Content) return top.text_found ? Part::Skipped : Part::Block;
  return top.part;  // inside compaction metadata
}

json& ClaudeRecordOutline::slot() {
  if (open_.empty()) return record;
  json& container = *open_.back().value;
  if (container.is_object()) return container[member_name_];
  return container.emplace_back();
}

bool ClaudeRecordOutline::scalar(json value) {
  const Part part = next_part();
  if (part == Part::Member || part == Part::Whole || (part == Part::Content && value.is_string())) {
    slot() = std::move(value);
  }
  return true;
}

bool ClaudeRecordOutline::open(Part part, json::value_t kind) {
  const bool kept = kind == json::value_t::object
                        ? part == Part::Record || part == Part::Message || part == Part::Block || part == Part::Whole
                        : part == Part::Content || part == Part::Whole;
  if (!kept) {
    open_.push_back({nullptr, Part::Skipped, false});
    return true;
  }
  json& value = slot();
  value = json(kind);
  open_.push_back({&value, part, false});
  return true;
}

bool ClaudeRecordOutline::null() { return scalar(nullptr); }
bool ClaudeRecordOutline::boolean(bool value) { return scalar(value); }
bool ClaudeRecordOutline::number_integer(json::number_integer_t value) { return scalar(value); }
bool ClaudeRecordOutline::number_unsigned(json::number_unsigned_t value) { return scalar(value); }
bool ClaudeRecordOutline::number_float(json::number_float_t value, const std::string&) { return scalar(value); }
// The parser's own buffer is taken over: a long text is never copied here.
bool ClaudeRecordOutline::string(std::string& value) {
  const Part part = next_part();
  if (part == Part::Member || part == Part::Whole || part == Part::Content) slot() = std::move(value);
  return true;
}
bool ClaudeRecordOutline::binary(json::binary_t&) { return true; }  // JSON text holds none

bool ClaudeRecordOutline::start_object(std::size_t) { return open(next_part(), json::value_t::object); }
bool ClaudeRecordOutline::start_array(std::size_t) { return open(next_part(), json::value_t::array); }

bool ClaudeRecordOutline::key(std::string& name) {
  const Open& top = open_.back();
  switch (top.part) {
    case Part::Record:
      if (std::find(kScalarMembers.begin(), kScalarMembers.end(), name) != kScalarMembers.end()) {
        member_part_ = Part::Member;
      } else if (name == "message") {
        member_part_ = with_user_text_ ? Part::Message : Part::Skipped;
      } else if (name == "compactMetadata" || name == "compact_metadata") {
        member_part_ = Part::Whole;
      } else {
        member_part_ = Part::Skipped;
      }
      break;
    case Part::Message:
      member_part_ = name == "content" ? Part::Content : Part::Skipped;
      break;
    case Part::Block:
      member_part_ = name == "type" || name == "text" ? Part::Member : Part::Skipped;
      break;
    case Part::Whole:
      member_part_ = Part::Whole;
      break;
    default:
      member_part_ = Part::Skipped;
      return true;
  }
  if (member_part_ == Part::Skipped) return true;
  // A repeated name replaces the earlier value even when the later one is
  // not kept: the member then reads as absent, as a skipped value reads.
  if (member_part_ != Part::Whole) top.value->erase(name);
  member_name_ = std::move(name);
  return true;
}

bool ClaudeRecordOutline::end_object() {
  const Open closed = open_.back();
  open_.pop_back();
  if (closed.part == Part::Block) {
    // Only the first text block can give the user text; the others would be
    // held for nothing.
    Open& content = open_.back();
    if (is_text_block(*closed.value)) {
      content.text_found = true;
    } else {
      content.value->erase(content.value->size() - 1);
    }
  }
  return true;
}

bool ClaudeRecordOutline::end_array() {
  open_.pop_back();
  return true;
}

bool ClaudeRecordOutline::parse_error(std::size_t position, const std::string& last_token,
                                      const nlohmann::detail::exception& error) {
  failure = ParseFailure{position, error.what()};
  const Part part = next_part();
  const bool user_text =
      part == Part::Content || (part == Part::Member && open_.back().part == Part::Block && member_name_ == "text");
  if (!user_text) return false;
  // Kept only when it holds a whole title: then the title made of it is the
  // one the whole text makes.
  if (auto text = cut_string(last_token); text && text->size() >= limit_bytes("title_bytes")) slot() = std::move(*text);
  return false;
}

}  // namespace tidewharf
