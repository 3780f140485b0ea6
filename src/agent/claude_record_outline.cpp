#include "agent/claude_record_outline.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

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

bool ClaudeRecordOutline::parse_error(std::size_t position, const std::string&,
                                      const nlohmann::detail::exception& error) {
  failure = ParseFailure{position, error.what()};
  return false;
}

}  // namespace tidewharf
