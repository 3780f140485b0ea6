/*
 * Parses the text of one agent message, checks it against the rules of its dialect and sorts it
 * into one of the variant's kinds. classify_message does the parsing and requires an object, then
 * hands the message to the classifier of the protocol, which looks for members that contradict
 * each other before it accepts a kind. A malformed message comes back as an Error, whereas a
 * well-formed reply that reports a failure is a successful result whose outcome holds the Error.
 */
#include "json_process/classification.hpp"

#include <cstdint>
#include <limits>

#include "runtime/json_readers.hpp"
#include "runtime/json_text.hpp"
#include "runtime/parse_json_fast.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Takes a pointer so that the result of find_member can be passed straight in; an absent member
// counts as a failed check.
bool is_non_empty_string(const json* value) {
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

// Only a number stored as unsigned can exceed the signed range: 9223372036854775807 passes and
// 9223372036854775808 does not. A number written as 1.0 is a float and fails at the first test.
bool fits_signed_64(const json& value) {
  if (!value.is_number_integer()) return false;
  return !value.is_number_unsigned() ||
         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

Result<IncomingMessage> classify_claude(json message) {
  const json* type = find_member(message, "type");
  if (!is_non_empty_string(type)) return Error("The process sent an invalid message type.");
  if (message.contains("jsonrpc") || message.contains("id") || message.contains("method")) {
    return Error("The process mixed Claude Code and JSON-RPC fields.");
  }
  // A reference into the message, so it must not be read once the message has been moved into a
  // result.
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "control_request" || kind == "control_cancel_request") {
    const json* request_id = find_member(message, "request_id");
    if (!is_non_empty_string(request_id)) {
      return Error("The Claude Code request has no string request ID.");
    }
    // Copied out because request_id points into the message, which is moved away below.
    std::string key = request_id->get<std::string>();
    if (kind == "control_cancel_request") {
      return IncomingMessage(CancelRequestMessage{std::move(key), std::move(message)});
    }
    const json* request = find_member(message, "request");
    // The subtype must be there as a non-empty string, but its value is not compared with a list,
    // so an unknown operation still passes as a request.
    if (request == nullptr || !request->is_object() || !is_non_empty_string(find_member(*request, "subtype"))) {
      return Error("The Claude Code request has an invalid format.");
    }
    if (message.contains("response")) return Error("The process mixed a request with a reply.");
    json id = *request_id;
    return IncomingMessage(RequestMessage{std::move(key), std::move(id), std::move(message)});
  }
  if (kind == "control_response") {
    if (message.contains("request") || message.contains("request_id")) {
      return Error("The process mixed a reply with a request.");
    }
    // The mutable find gives an iterator through which the result can be moved out below instead
    // of copied.
    auto response = message.find("response");
    if (response == message.end() || !response->is_object() ||
        !is_non_empty_string(find_member(*response, "request_id"))) {
      return Error("The Claude Code reply has no string request ID.");
    }
    std::string key = (*response)["request_id"].get<std::string>();
    const json* subtype = find_member(*response, "subtype");
    if (subtype != nullptr && *subtype == "success") {
      if (response->contains("error")) return Error("The Claude Code success reply contains an error.");
      auto result = response->find("response");
      // A success without a response member yields an empty object, while an explicit null stays
      // null.
      json value = result == response->end() ? json::object() : std::move(*result);
      return IncomingMessage(ReplyMessage{std::move(key), std::move(value)});
    }
    if (subtype != nullptr && *subtype == "error") {
      if (response->contains("response")) return Error("The Claude Code error reply contains a result.");
      const json* error = find_member(*response, "error");
      if (error == nullptr || !error->is_string()) {
        return Error("The Claude Code reply has an invalid error.");
      }
      return IncomingMessage(ReplyMessage{std::move(key), Error(error->get<std::string>())});
    }
    return Error("The Claude Code reply has an invalid subtype.");
  }
  // Every other type ends here, unknown ones included, so a new kind of agent message is a
  // notification and not an error.
  return IncomingMessage(NotificationMessage{std::move(message)});
}

Result<IncomingMessage> classify_json_rpc(json message) {
  const json* version = find_member(message, "jsonrpc");
  // A missing version is accepted; only one that is present and differs from "2.0" is refused.
  if (version != nullptr && *version != "2.0") {
    return Error("The process sent an unsupported JSON-RPC version.");
  }
  const json* id = find_member(message, "id");
  // Null passes this check, but a fraction such as 1.5 does not.
  if (id != nullptr && !id->is_null() && !id->is_string() && !id->is_number_integer()) {
    return Error("The process sent an invalid request ID.");
  }
  // The presence of a method separates requests and notifications from replies.
  if (const json* method = find_member(message, "method")) {
    if (!method->is_string()) return Error("The process sent an invalid method name.");
    if (message.contains("result") || message.contains("error")) {
      return Error("The process mixed a request with a reply.");
    }
    const json* params = find_member(message, "params");
    if (params != nullptr && !params->is_array() && !params->is_object()) {
      return Error("The process sent invalid request parameters.");
    }
    // Only an absent id makes a notification. With "id":null the message is a request whose key is
    // the text null.
    if (id == nullptr) return IncomingMessage(NotificationMessage{std::move(message)});
    json id_value = *id;
    std::string key = json_text(id_value);
    return IncomingMessage(RequestMessage{std::move(key), std::move(id_value), std::move(message)});
  }
  if (id == nullptr) return Error("The process reply has no request ID.");
  auto result = message.find("result");
  auto error = message.find("error");
  // The two sides are equal when both members are missing or both are present. A "result":null
  // counts as present, so it is a valid reply.
  if ((result == message.end()) == (error == message.end())) {
    return Error("The process reply must contain either a result or an error.");
  }
  std::optional<std::string> key;
  // Request ids are sent as unsigned numbers, so only such an id can belong to one of them: 7
  // gives the key "7", while the string "7", null and -7 leave it empty.
  if (id->is_number_unsigned()) key = std::to_string(id->get<std::uint64_t>());
  if (error != message.end()) {
    const json* text = error->is_object() ? find_member(*error, "message") : nullptr;
    const json* code = error->is_object() ? find_member(*error, "code") : nullptr;
    // The code must be a signed 64-bit integer for the reply to be accepted, yet only the message
    // text goes into the outcome.
    if (text == nullptr || !text->is_string() || code == nullptr || !fits_signed_64(*code)) {
      return Error("The process sent an invalid error reply.");
    }
    return IncomingMessage(ReplyMessage{std::move(key), Error(text->get<std::string>())});
  }
  return IncomingMessage(ReplyMessage{std::move(key), std::move(*result)});
}

}  // namespace

Result<IncomingMessage> classify_message(std::string_view text, ProcessProtocol protocol) {
  json message;
  try {
    // No result from the fast parser is not yet a failure: json::parse gets the same text and
    // decides, and its exception supplies the cause of the error.
    if (auto quick = parse_json_fast(text)) {
      message = std::move(*quick);
    } else {
      message = json::parse(text.begin(), text.end());
    }
  } catch (const json::exception& error) {
    // A syntax error, or a number too large for a double (out_of_range).
    return Error("The process wrote invalid JSON to standard output.").caused_by(std::string(error.what()));
  }
  if (!message.is_object()) return Error("The process protocol message must be a JSON object.");
  if (protocol == ProcessProtocol::ClaudeStream) return classify_claude(std::move(message));
  return classify_json_rpc(std::move(message));
}

}  // namespace tidewharf
