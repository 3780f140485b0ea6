/*
 * Parses a JSON text by having Boost.JSON's parser scan it and call Builder, which assembles the
 * nlohmann value as it goes. Pieces of keys, strings and numbers gather in buffers until the
 * handler for the last piece arrives. Finished values go through place, which adds them to the
 * innermost open container or makes them the root. When a handler returns false, the text is
 * malformed or part of it is left over, parse_json_fast returns none.
 */
#include "runtime/parse_json_fast.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// The few compiled parts of Boost.JSON that its parser needs; the rest of the
// library is not used.
#include <boost/json/detail/impl/default_resource.ipp>
#include <boost/json/detail/impl/except.ipp>
#include <boost/json/detail/impl/shared_resource.ipp>
#include <boost/json/detail/impl/stack.ipp>
#include <boost/json/impl/error.ipp>

#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using boost::json::error_code;
using boost::json::string_view;

// Builds the value as nlohmann's parser would: objects keep the last of
// repeated keys, integers without a sign are unsigned, other numbers are
// read from their text with strtod.
class Builder {
 public:
  // The parser compares sizes with these four constants; the largest size_t means no practical
  // limit.
  constexpr static std::size_t max_object_size = static_cast<std::size_t>(-1);
  constexpr static std::size_t max_array_size = static_cast<std::size_t>(-1);
  constexpr static std::size_t max_key_size = static_cast<std::size_t>(-1);
  constexpr static std::size_t max_string_size = static_cast<std::size_t>(-1);

  json root;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    open_.push_back(place(json::object()));
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_array_begin(error_code&) {
    open_.push_back(place(json::array()));
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    open_.pop_back();
    return true;
  }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view part, std::size_t, error_code&) {
    key_.append(part.data(), part.size());
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view part, std::size_t, error_code&) {
    // An empty buffer means no earlier piece left text behind, so the string is built from this
    // part alone.
    if (text_.empty()) {
      place(json(std::string(part.data(), part.size())));
    } else {
      text_.append(part.data(), part.size());
      place(json(std::move(text_)));
      text_.clear();
    }
    return true;
  }
  bool on_number_part(string_view part, error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  // The sign is read from the text, since the value cannot show it for -0. It stands at the front
  // of number_ when the number came in pieces, otherwise at the front of part. So 5 is stored as
  // unsigned and -5 as signed.
  bool on_int64(std::int64_t value, string_view part, error_code&) {
    const bool negative = number_.empty() ? (!part.empty() && part.front() == '-') : number_.front() == '-';
    number_.clear();
    if (negative) {
      place(json(value));
    } else {
      place(json(static_cast<std::uint64_t>(value)));
    }
    return true;
  }
  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    number_.clear();
    place(json(value));
    return true;
  }
  // The scanner's own double is ignored because its last digit may differ from strtod's. The text
  // is copied to number_ first, as strtod needs a terminating null that part does not promise. For
  // 1e400 strtod gives infinity, and the parse is given up.
  bool on_double(double, string_view part, error_code&) {
    number_.append(part.data(), part.size());
    const double value = std::strtod(number_.c_str(), nullptr);
    number_.clear();
    // nlohmann refuses a number too large for a double; so does this road,
    // by handing the text over.
    if (!std::isfinite(value)) return false;
    place(json(value));
    return true;
  }
  bool on_bool(bool value, error_code&) {
    place(json(value));
    return true;
  }
  bool on_null(error_code&) {
    place(json(nullptr));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return false; }
  bool on_comment(string_view, error_code&) { return false; }

 private:
  // Returns the value's address inside its container. The addresses in open_ stay valid because
  // only the innermost container grows, so an array cannot reallocate while one of its elements is
  // open.
  json* place(json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto& object = container.get_ref<json::object_t&>();
    auto [entry, inserted] = object.insert_or_assign(std::move(key_), std::move(value));
    // Assigning to an existing key leaves key_ unmoved. Without this, {"a":1,"a":2,"b":3} would
    // store the 3 under "ab".
    key_.clear();
    return &entry->second;
  }

  std::vector<json*> open_;
  std::string key_;
  std::string text_;
  std::string number_;
};

}  // namespace

std::optional<json> parse_json_fast(std::string_view text) {
  boost::json::parse_options options;
  // Boost.JSON's parser recurses, so deeper texts go to nlohmann's, which
  // does not.
  options.max_depth = limit_items("agent_json_nesting");
  boost::json::basic_parser<Builder> parser(options);
  error_code error;
  // False says that no more text follows, so an unfinished document is an error. Text after a
  // complete value shows only in the count: for "{}x" it is 2 of 3.
  const std::size_t taken = parser.write_some(false, text.data(), text.size(), error);
  if (error || taken != text.size()) return std::nullopt;
  return std::move(parser.handler().root);
}

}  // namespace tidewharf
