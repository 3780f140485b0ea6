#pragma once
// Local images that messages reference, inlined as data URLs so that the
// browser needs no file access.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The largest image file that is inlined.
inline constexpr std::uint64_t kMarkdownImageLimit = 10'000'000;
// The most bytes of image files that one text inlines, all its references
// together.
inline constexpr std::uint64_t kMarkdownImagesTotalLimit = 2 * kMarkdownImageLimit;

// After a thread's messages changed: requests a Codex item's local images
// (`item` null for none) and starts the embedding of the thread's Markdown
// images in the background.
Result<void> load_message_images(Session& session, std::string_view thread_id, const nlohmann::json& item);

// `text` with its Markdown references to local PNG and SVG files as data
// URLs, relative paths taken from `base`, up to kMarkdownImagesTotalLimit
// bytes of files in all. Never fails: a reference that cannot be inlined, or
// that would pass that total, stays as written.
Task<std::string> embed_markdown_images(std::string text, std::filesystem::path base);

// Rewrites each (message id, text) of a thread and replaces a message's
// text when it changed and the message still holds the text that was
// rewritten. Ends early once the session is gone.
Task<void> publish_embedded_images(std::weak_ptr<Session> session, std::string thread_id,
                                   std::filesystem::path working_directory,
                                   std::vector<std::pair<std::string, std::string>> texts);

}  // namespace tidewharf
