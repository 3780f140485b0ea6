#include "agent_messages/claude_transcript_translation.hpp"

namespace tidewharf {

// The record conversion comes with the Claude Code translation; until then a
// resumed conversation brings its working directory and title but no
// messages.
TranscriptTranslation claude_transcript_translation() {
  TranscriptTranslation translation;
  translation.convert_record = [](const nlohmann::json&) -> Result<std::vector<nlohmann::json>> {
    return std::vector<nlohmann::json>{};
  };
  translation.normalize_file_changes = [](const nlohmann::json&) -> Result<std::vector<FileChange>> {
    return std::vector<FileChange>{};
  };
  translation.embed_markdown_images = [](std::string text, std::filesystem::path) -> Task<std::string> {
    co_return text;
  };
  return translation;
}

}  // namespace tidewharf
