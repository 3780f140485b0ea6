/*
 * Puts a file name through three tests in turn, the exact extension, a UTF-8 stem and a UUID, and
 * gives no id at the first that fails.
 */
#include "agent/claude_transcript_name.hpp"

#include "runtime/utf8.hpp"
#include "runtime/uuid_text.hpp"

namespace tidewharf {

std::optional<std::string> transcript_conversation_id(const std::filesystem::path& file_name) {
  if (file_name.extension() != ".jsonl") return std::nullopt;
  const std::string stem = file_name.stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  auto id = parse_uuid(stem);
  if (!id) return std::nullopt;
  return std::move(*id);
}

}  // namespace tidewharf
