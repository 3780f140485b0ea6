#pragma once
// RequestId: the id of a browser's request, kept as the JSON text it is
// echoed with. A number such as 1E2, -0 or one beyond a double's precision
// would come back rewritten if it were written out again from its parsed
// value; an id taken from the frame keeps the browser's own bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

class RequestId {
 public:
  // The id null, used for replies to messages that are not requests.
  RequestId(std::nullptr_t) : text_("null") {}  // NOLINT: implicit on purpose
  // An id written out from its value: strings, null and whole numbers that
  // read back the same.
  RequestId(const nlohmann::json& value)  // NOLINT: implicit on purpose
      : text_(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}

  // The id `value` of a request read from `frame`, with the exact text the
  // frame holds for it when writing the value out could change it.
  static RequestId as_written(const nlohmann::json& value, std::string_view frame);

  // The id as JSON text, ready to be placed in a reply.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const RequestId&, const RequestId&) = default;

 private:
  struct Verbatim {};
  RequestId(Verbatim, std::string_view text) : text_(text) {}
  std::string text_;
};

}  // namespace tidewharf
