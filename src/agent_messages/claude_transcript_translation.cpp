/*
 * Builds the set of callbacks that a transcript loader runs on saved records: one converts a
 * record to messages, one turns a tool result into file changes, and one embeds the images of
 * Markdown text. The callbacks capture nothing; the running total of embedded bytes belongs to the
 * caller and is passed in each time.
 */
#include "agent_messages/claude_transcript_translation.hpp"

#include "agent_messages/claude_record.hpp"
#include "agent_messages/convert_conversation_item.hpp"
#include "agent_messages/message_images.hpp"
#include "agent_messages/normalize_file_changes.hpp"

namespace tidewharf {

TranscriptTranslation claude_transcript_translation() {
  TranscriptTranslation translation;
  translation.convert_record = [](const nlohmann::json& record) {
    return convert_claude_record(record);
  };
  translation.normalize_file_changes = [](const nlohmann::json& result) -> Result<std::vector<FileChange>> {
    auto change = claude_file_change(result);
    if (!change) return std::move(change).error();
    std::vector<FileChange> changes;
    // A result without a file change gives an empty list, not an error.
    if (*change) changes.push_back(std::move(**change));
    return changes;
  };
  translation.embed_markdown_images = [](std::string text, const std::filesystem::path& base, std::uint64_t& added) {
    EmbeddedText embedded = embed_markdown_images(text, base, markdown_image_room(added));
    // The room above is worked out from `added`, so the total has to grow here for the next text
    // to get only what is left.
    added += embedded.added;
    return embedded.text ? std::move(*embedded.text) : std::move(text);
  };
  return translation;
}

}  // namespace tidewharf
