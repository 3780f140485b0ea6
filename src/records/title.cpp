#include "records/title.hpp"

#include "runtime/limits.hpp"

namespace tidewharf {

std::string title_text(std::string_view text) {
  const std::size_t limit = limit_bytes("title_bytes");
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  // Back over the continuation bytes of the character that the limit splits.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

nlohmann::json title_value(const nlohmann::json& value) {
  if (!value.is_string()) return value;
  return title_text(value.get_ref<const std::string&>());
}

}  // namespace tidewharf
