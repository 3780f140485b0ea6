/*
 * Reads a queued entry's text as a command word and the rest, and checks the rest against what the
 * document offers. The same word split serves recognition and checking, so both agree on where the
 * command ends. A command that passes can then be compared with the current setting to see whether
 * it would change anything.
 */
#include "session_life/slash_command.hpp"

#include <array>
#include <utility>

#include "json_process/unicode_space.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

constexpr std::array<std::pair<CommandWord, std::string_view>, 6> kWords = {{
    {CommandWord::Model, "/model"},
    {CommandWord::Effort, "/effort"},
    {CommandWord::Fast, "/fast"},
    {CommandWord::Approval, "/approval"},
    {CommandWord::Rename, "/rename"},
    {CommandWord::Compact, "/compact"},
}};

struct Words {
  std::string_view first;
  std::string_view rest;  // trimmed; empty when the text is one word
};

// Both views point into the given text, which must outlive them. "/model abc" gives "/model" and
// "abc"; a lone "/model" has no space to split at and gives an empty rest.
Words split_words(std::string_view text) {
  if (auto parts = split_at_first_space(text)) return {parts->first, parts->second};
  return {trim_unicode_space(text), {}};
}

Error refusal(std::string message) { return Error(std::move(message)); }

}  // namespace

std::string_view command_text(CommandWord word) noexcept {
  for (const auto& [known, text] : kWords) {
    if (known == word) return text;
  }
  return {};
}

std::optional<CommandWord> find_command_word(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view word = split_words(*text).first;
  for (const auto& [known, known_text] : kWords) {
    if (word == known_text) return known;
  }
  return std::nullopt;
}

bool is_one_value(CommandWord word) noexcept {
  return word == CommandWord::Model || word == CommandWord::Effort || word == CommandWord::Fast ||
         word == CommandWord::Approval;
}

// Null text is read as empty and ends in a refusal for every command. Rename is handled first
// because its title may hold several words, which the one-value check below would refuse.
Result<SlashCommand> check_command(CommandWord word, const std::optional<std::string>& text, bool has_images,
                                   const json& document) {
  const std::string_view whole = text ? std::string_view(*text) : std::string_view();
  const std::string_view rest = split_words(whole).rest;
  if (word == CommandWord::Rename) {
    if (rest.empty() || has_images) return refusal("Use /rename followed by a title, without image attachments.");
    return SlashCommand{word, title_text(rest)};
  }
  const std::string value(rest);
  switch (word) {
    case CommandWord::Compact:
      // Compares the whole trimmed text, so "/compact now" is refused while surrounding white
      // space is accepted.
      if (trim_unicode_space(whole) != "/compact" || has_images) {
        return refusal("Use /compact without arguments or image attachments.");
      }
      return SlashCommand{word, ""};
    default: break;
  }
  // A value that can still be split holds more than one word: "/model a b" leaves "a b" and is
  // refused.
  if (value.empty() || split_at_first_space(value) || has_images) {
    return refusal(std::string(command_text(word)) + " requires one value and no image attachments.");
  }
  switch (word) {
    case CommandWord::Fast:
      // Turning Fast off is accepted whatever the document says; only turning it on needs
      // fast_available to be true.
      if (value != "off" && !(value == "on" && json_member(document, "fast_available") == json(true))) {
        return refusal("Use /fast on or /fast off. Fast must be available for the current model to enable it.");
      }
      break;
    case CommandWord::Approval:
      if (value != "manual" && value != "auto") return refusal("Use /approval manual or /approval auto.");
      break;
    case CommandWord::Effort: {
      // A list that is not an array, or is empty, offers nothing, so every effort is refused.
      const json& offered = json_member(document, "available_efforts");
      bool found = false;
      if (offered.is_array()) {
        for (const json& effort : offered) found = found || effort == json(value);
      }
      if (!found) return refusal("The current model does not offer effort " + value + ".");
      break;
    }
    default: break;
  }
  return SlashCommand{word, value};
}

// Approval is stored once for the document, while model, effort and Fast are read from the main
// thread.
json current_setting(const SlashCommand& command, const json& document, std::string_view main_thread_id) {
  const json& thread = json_member(json_member(document, "threads"), main_thread_id);
  switch (command.word) {
    case CommandWord::Model: return json_member(thread, "model");
    case CommandWord::Effort: return json_member(thread, "effort");
    case CommandWord::Fast: return json_member(thread, "fast");
    case CommandWord::Approval: return json_member(document, "approval_mode");
    default: return nullptr;
  }
}

// Fast becomes a JSON boolean, because the string "on" would never compare equal to a stored true.
json requested_setting(const SlashCommand& command) {
  if (command.word == CommandWord::Fast) return command.value == "on";
  return command.value;
}

}  // namespace tidewharf
