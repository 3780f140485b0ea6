#include "runtime/json_text.hpp"

#include <algorithm>
#include <limits>

#include "runtime/utf8.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

void dump_to(std::string& out, const json& value, int indent) {
  // Straight into `out`: a patch or a document of megabytes is not written
  // once more into a string of its own first.
  nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            json::error_handler_t::replace);
  writer.dump(value, indent >= 0, false, indent >= 0 ? static_cast<unsigned int>(indent) : 0u);
}

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The two-character escape of a byte that needs one; empty for the other
// control characters, written as \u00XX.
std::string_view short_escape(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

// How many bytes the escapes of `text` add to it.
std::size_t escape_bytes(std::string_view text) {
  std::size_t extra = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) extra += short_escape(byte).empty() ? 5 : 1;
  }
  return extra;
}

// A string this long is measured first and written into room made once, with
// some to spare for what follows it (the rest of a patch and its
// notification): growing as it goes would copy it again, and hold it twice.
constexpr std::size_t kMeasuredBytes = 64 * 1024;
constexpr std::size_t kRoomAfter = 4096;

}  // namespace

std::string json_text(const json& value, int indent) {
  std::string out;
  if (indent < 0 && value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    dump_to(out, value, indent);
  }
  return out;
}

void append_json_text(std::string& out, const json& value) {
  if (value.is_string()) {
    append_json_string(out, value.get_ref<const std::string&>());
  } else {
    dump_to(out, value, -1);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  // Streamed text is nearly always valid UTF-8 with few characters to
  // escape: it goes across in runs. Text that is not valid UTF-8 takes the
  // serializer's road, which replaces the invalid bytes.
  if (!is_valid_utf8(text)) {
    dump_to(out, json(text), -1);
    return;
  }
  if (text.size() >= kMeasuredBytes) {
    out.reserve(out.size() + text.size() + escape_bytes(text) + 2 + kRoomAfter);
  } else {
    out.reserve(out.size() + text.size() + 2);
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (!needs_escape(byte)) continue;
    out.append(text, run, at - run);
    run = at + 1;
    if (const std::string_view escape = short_escape(byte); !escape.empty()) {
      out += escape;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

namespace {

// Subtracts what `value` holds from `left`, stopping at zero.
constexpr std::size_t kValueWeight = 2;

void count_weight(const json& value, std::size_t& left) {
  left -= std::min(left, kValueWeight);
  if (value.is_string()) {
    left -= std::min(left, value.get_ref<const std::string&>().size());
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
      if (left == 0) return;
      left -= std::min(left, key.size() + kValueWeight);
      count_weight(member, left);
    }
  } else if (value.is_array()) {
    for (const json& element : value.get_ref<const json::array_t&>()) {
      if (left == 0) return;
      count_weight(element, left);
    }
  }
}

}  // namespace

std::size_t json_text_weight(const json& value, std::size_t cap) {
  std::size_t left = cap;
  count_weight(value, left);
  return cap - left;
}

}  // namespace tidewharf
