#include "agent_messages/message_images.hpp"

namespace tidewharf {

Result<void> load_message_images(Session&, std::string_view, const nlohmann::json&) { return {}; }

Task<std::string> embed_markdown_images(std::string text, std::filesystem::path) { co_return text; }

}  // namespace tidewharf
