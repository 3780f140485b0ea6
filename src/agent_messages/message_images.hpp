#pragma once
// Local images that messages reference, inlined as data URLs so that the
// browser needs no file access.
//
// Reading the files and publishing the embedded texts come with their own
// change; until then both calls leave the texts as the agent wrote them, so
// a message that points at a local file shows the link the agent gave.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// After a thread's messages changed: requests a Codex item's local images
// (`item` null for none) and starts the embedding of the thread's Markdown
// images in the background.
Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item);

// `text` with its Markdown references to local PNG and SVG files as data
// URLs, relative paths taken from `base`. Never fails.
Task<std::string> embed_markdown_images(std::string text, std::filesystem::path base);

}  // namespace tidewharf
