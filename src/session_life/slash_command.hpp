#pragma once
// The slash commands a queued entry can carry: how an entry's text is read
// as one, and the checks a command must pass before it reaches the agent.
// Commands are case-sensitive and words are separated by any white space.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

enum class CommandWord { Model, Effort, Fast, Approval, Rename, Compact };

// "/model", "/effort" and so on.
std::string_view command_text(CommandWord word) noexcept;

// The entry text's first word when it is one of the six commands. A null
// text has no command word.
std::optional<CommandWord> find_command_word(const std::optional<std::string>& text);

// Commands that take exactly one word.
bool is_one_value(CommandWord word) noexcept;

struct SlashCommand {
  CommandWord word;
  std::string value;  // the one value, the title (title_text), or empty for /compact
};

// Reads and checks the command against the document's offers (efforts,
// Fast); fails with the message the user sees.
Result<SlashCommand> check_command(CommandWord word, const std::optional<std::string>& text, bool has_images,
                                   const nlohmann::json& document);

// Where a one-value command's setting stands now, and the value asked for,
// as JSON values that compare equal when the command would change nothing.
// Only for one-value commands.
nlohmann::json current_setting(const SlashCommand& command, const nlohmann::json& document,
                               std::string_view main_thread_id);
nlohmann::json requested_setting(const SlashCommand& command);

}  // namespace tidewharf
