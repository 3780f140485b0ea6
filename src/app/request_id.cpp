#include "app/request_id.hpp"

#include "runtime/bounded_json.hpp"

namespace tidewharf {

RequestId RequestId::as_written(const nlohmann::json& value, std::string_view frame) {
  // Strings and nonzero whole numbers are written back unchanged; only
  // fractions, exponents, numbers too large for 64 bits and a negative zero
  // are not.
  const bool rewritable = value.is_number_float() || (value.is_number_integer() && value == 0);
  if (!rewritable) return RequestId(value);
  auto written = top_level_member_text(frame, "id");
  if (!written) return RequestId(value);
  return RequestId(Verbatim{}, *written);
}

}  // namespace tidewharf
