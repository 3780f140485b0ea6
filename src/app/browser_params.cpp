/*
 * Turns parsed JSON into an Agent, an Image or a parameter record, stopping at the first value
 * that does not fit. The record readers hand their members to the value readers and pass an Error
 * from them up unchanged, so a type error describes the value but not the member it stood in. The
 * readers of Image and of the two records check the members that are present first and only then
 * look for missing ones; members with other names are skipped. The helpers in the unnamed
 * namespace build the wording of the failures.
 */
#include "app/browser_params.hpp"

#include <string_view>

#include "runtime/json_text.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// How a value that was not expected is named in a failure.
std::string unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + json_text(value) + "`";
    case json::value_t::number_float: {
      std::string number = json_text(value);
      // A float whose text has neither point nor exponent gets ".0", so that 2 reads as `2.0` and
      // is not taken for an integer.
      if (number.find_first_of(".eE") == std::string::npos) number += ".0";
      return "floating point `" + number + "`";
    }
    case json::value_t::string: return "string " + json_text(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const json& value, std::string_view expected) {
  return Error("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) { return Error("missing field `" + std::string(name) + "`"); }

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Error unknown_agent(std::string_view given) {
  std::string text = "unknown variant `" + std::string(given) + "`, expected one of ";
  bool first = true;
  for (Agent agent : kAllAgents) {
    if (!first) text += ", ";
    // Appended piece by piece: `"`" + std::string(...)` makes g++ 12 warn,
    // wrongly, of overlapping copies.
    text += '`';
    text += agent_name(agent);
    text += '`';
    first = false;
  }
  return Error(std::move(text));
}

// Compares the whole name, letter case included; nullopt leaves the wording of the failure to the
// caller.
std::optional<Agent> agent_named(std::string_view name) {
  for (Agent agent : kAllAgents) {
    if (agent_name(agent) == name) return agent;
  }
  return std::nullopt;
}

}  // namespace

Result<Agent> deserialize_agent(const json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (auto agent = agent_named(name)) return *agent;
    return unknown_agent(name);
  }
  if (value.is_object()) {
    // Checked before any name is looked at, so an empty object fails here too and begin() below
    // has a member to point at.
    if (value.size() != 1) return Error("invalid value: map, expected map with a single key");
    auto member = value.begin();
    const std::string& name = member.key();
    const json& inner = member.value();
    auto agent = agent_named(name);
    if (!agent) return unknown_agent(name);
    // The name is judged before its value: a known name with the value 1 ends here with "invalid
    // type: integer `1`, expected unit variant", while an unknown name has already failed above.
    if (!inner.is_null()) return invalid_type(inner, "unit variant");
    return *agent;
  }
  return invalid_type(value, "string or map");
}

Result<Image> deserialize_image(const json& value) {
  if (value.is_array()) {
    // Read element by element, as a sequence is consumed: a wrongly typed
    // name is reported before a missing source.
    auto too_short = [&] {
      return Error("invalid length " + std::to_string(value.size()) +
                   ", expected struct Image with 2 elements");
    };
    // Keeps value[0] within the array: indexing a const array past its end is undefined, not an
    // error that could be reported.
    if (value.empty()) return too_short();
    auto name = read_string(value[0]);
    if (!name) return std::move(name).error();
    if (value.size() < 2) return too_short();
    auto src = read_string(value[1]);
    if (!src) return std::move(src).error();
    // Extra elements are refused only after the first two have been read, so ["a", 5, 6] fails for
    // the type of 5 and ["a", "b", "c"] for its length of 3.
    if (value.size() > 2) {
      return Error("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return Image{std::move(*name), std::move(*src)};
  }
  if (!value.is_object()) return invalid_type(value, "struct Image");
  // Members are visited in name order, so `name` is checked before `src`.
  std::optional<std::string> name;
  std::optional<std::string> src;
  for (const auto& [key, member] : value.items()) {
    if (key == "name") {
      auto read = read_string(member);
      if (!read) return std::move(read).error();
      name = std::move(*read);
    } else if (key == "src") {
      auto read = read_string(member);
      if (!read) return std::move(read).error();
      src = std::move(*read);
    }
  }
  if (!name) return missing_field("name");
  if (!src) return missing_field("src");
  return Image{std::move(*name), std::move(*src)};
}

Result<std::vector<Image>> deserialize_image_list(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<Image> images;
  images.reserve(value.size());
  for (const json& element : value) {
    auto image = deserialize_image(element);
    // One bad image fails the whole list; the images read so far are dropped and the failure does
    // not give the position.
    if (!image) return std::move(image).error();
    images.push_back(std::move(*image));
  }
  return images;
}

Result<CreateSessionParams> deserialize_create_session_params(const json& params) {
  if (!params.is_object()) return invalid_type(params, "struct CreateSessionParams");
  // Empty until the member is met, which tells an absent member from an empty string. A present
  // member of the wrong type wins over an absent one: {"cwd": 5} fails for the integer, not for
  // the missing agent_id.
  std::optional<Agent> agent;
  std::optional<std::string> cwd;
  for (const auto& [key, member] : params.items()) {
    if (key == "agent_id") {
      auto read = deserialize_agent(member);
      if (!read) return std::move(read).error();
      agent = *read;
    } else if (key == "cwd") {
      auto read = read_string(member);
      if (!read) return std::move(read).error();
      cwd = std::move(*read);
    }
  }
  if (!agent) return missing_field("agent_id");
  if (!cwd) return missing_field("cwd");
  return CreateSessionParams{*agent, std::move(*cwd)};
}

Result<QueueMessageParams> deserialize_queue_message_params(const json& params) {
  if (!params.is_object()) return invalid_type(params, "struct QueueMessageParams");
  QueueMessageParams record;
  // The record holds session_id as a plain string, so this flag is what separates a missing id
  // from an empty one; an empty id is accepted here.
  bool has_session_id = false;
  for (const auto& [key, member] : params.items()) {
    if (key == "images") {
      // Without this member the list stays empty, but an explicit null is a type error, unlike for
      // text.
      auto read = deserialize_image_list(member);
      if (!read) return std::move(read).error();
      record.images = std::move(*read);
    } else if (key == "session_id") {
      auto read = read_string(member);
      if (!read) return std::move(read).error();
      record.session_id = std::move(*read);
      has_session_id = true;
    } else if (key == "text") {
      // A null text counts as none: the field stays nullopt, as if the member had not been sent.
      if (member.is_null()) continue;
      auto read = read_string(member);
      if (!read) return std::move(read).error();
      record.text = std::move(*read);
    }
  }
  if (!has_session_id) return missing_field("session_id");
  return record;
}

}  // namespace tidewharf
