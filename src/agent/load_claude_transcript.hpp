#pragma once
// Loading a saved Claude Code conversation into a session before Claude Code
// is launched to resume it: the newest messages of its current branch (within
// the bounds of LoadedMessages), its title, its working directory and the
// context size of its last answer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/loaded_messages.hpp"
#include "records/file_change.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

struct LoadedTranscript {
  std::filesystem::path working_directory;
  std::vector<nlohmann::json> messages;  // Message records, oldest first
  std::optional<std::string> title;
  std::optional<std::uint64_t> context_tokens;
  // The bytes that inlining the texts' images put in.
  std::uint64_t embedded_image_bytes = 0;
};

// The message translation that the loader builds on. Each is called on the
// blocking pool and must not touch shared state.
struct TranscriptTranslation {
  // One transcript record to its Message values, in order.
  std::function<Result<std::vector<nlohmann::json>>(const nlohmann::json& record)> convert_record;
  // A `toolUseResult` to the file changes it describes.
  std::function<Result<std::vector<FileChange>>(const nlohmann::json& tool_use_result)> normalize_file_changes;
  // A message text with its local Markdown images inlined, relative paths
  // taken from `base`; `added` holds the bytes that the conversation's
  // texts gained so far, which it adds to and keeps within their limit.
  std::function<std::string(std::string text, const std::filesystem::path& base, std::uint64_t& added)>
      embed_markdown_images;
};

Task<Result<LoadedTranscript>> load_claude_transcript(Agent agent, std::string conversation_id,
                                                      TranscriptTranslation translation);

}  // namespace tidewharf
