// Reading a queued text as a slash command and checking its value.

#include <gtest/gtest.h>

#include "session_life/slash_command.hpp"

namespace tidewharf::slash_command_test {
namespace {

using nlohmann::json;

// The word must come first after leading white space and must run up to white space or the end of
// the text. Texts that do not qualify, a missing one included, give nullopt rather than an error.
TEST(SlashCommand, FindsTheCommandWordAcrossAnyWhiteSpaceButOnlyInItsOwnCase) {
  struct Case {
    std::optional<std::string> text;
    std::optional<CommandWord> word;
  };
  // "/models" and "/modelx y" begin with "/model" but their first word is longer, so a prefix
  // comparison would wrongly accept them. In UTF-8 the ideographic space takes three bytes and the
  // no-break space two, so testing single bytes for white space would miss both.
  const std::vector<Case> cases = {
      {"/model gpt-5", CommandWord::Model},
      {"  \t/effort high", CommandWord::Effort},
      {"\u3000/fast on", CommandWord::Fast},      // ideographic space before
      {"/approval\u00a0auto", CommandWord::Approval},  // no-break space between
      {"/rename\nMy title", CommandWord::Rename},
      {"/compact", CommandWord::Compact},
      {"/Model gpt-5", std::nullopt},
      {"/models", std::nullopt},
      {"/modelx y", std::nullopt},
      {"please /model x", std::nullopt},
      {"/unknown", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_command_word(c.text), c.word) << c.text.value_or("(null)");
  }
}

TEST(SlashCommand, ChecksEachCommandsValueWithItsOwnMessage) {
  // Two documents, because the answer depends on what the current model offers: this one has two
  // efforts and no fast, the next has fast and no efforts.
  const json document = {{"available_efforts", {"low", "high"}}, {"fast_available", false}};
  const json fast_document = {{"available_efforts", json::array()}, {"fast_available", true}};
  const std::string one_value = " requires one value and no image attachments.";
  const std::string fast = "Use /fast on or /fast off. Fast must be available for the current model to enable it.";
  struct Case {
    CommandWord word;
    std::string text;
    bool images;
    json document;
    std::string value;    // when accepted
    // An empty refusal marks an accepted case. The value cannot serve for that, since "/compact"
    // is accepted with an empty value.
    std::string refusal;  // when refused
  };
  const std::vector<Case> cases = {
      {CommandWord::Model, "/model gpt-5", false, document, "gpt-5", ""},
      {CommandWord::Model, "  /model \t gpt-5 \n", false, document, "gpt-5", ""},
      {CommandWord::Model, "/model", false, document, "", "/model" + one_value},
      {CommandWord::Model, "/model   ", false, document, "", "/model" + one_value},
      {CommandWord::Model, "/model a b", false, document, "", "/model" + one_value},
      {CommandWord::Model, "/model a\u2003b", false, document, "", "/model" + one_value},
      {CommandWord::Model, "/model gpt-5", true, document, "", "/model" + one_value},
      {CommandWord::Effort, "/effort high", false, document, "high", ""},
      {CommandWord::Effort, "/effort turbo", false, document, "", "The current model does not offer effort turbo."},
      {CommandWord::Effort, "/effort HIGH", false, document, "", "The current model does not offer effort HIGH."},
      {CommandWord::Effort, "/effort", false, document, "", "/effort" + one_value},
      {CommandWord::Fast, "/fast off", false, document, "off", ""},
      {CommandWord::Fast, "/fast on", false, document, "", fast},
      {CommandWord::Fast, "/fast on", false, fast_document, "on", ""},
      {CommandWord::Fast, "/fast yes", false, fast_document, "", fast},
      {CommandWord::Fast, "/fast on off", false, fast_document, "", "/fast" + one_value},
      {CommandWord::Approval, "/approval auto", false, document, "auto", ""},
      {CommandWord::Approval, "/approval manual", false, document, "manual", ""},
      {CommandWord::Approval, "/approval Auto", false, document, "", "Use /approval manual or /approval auto."},
      {CommandWord::Approval, "/approval", true, document, "", "/approval" + one_value},
      {CommandWord::Rename, "/rename  My title ", false, document, "My title", ""},
      {CommandWord::Rename, "/rename \t ", false, document, "", "Use /rename followed by a title, without image attachments."},
      {CommandWord::Rename, "/rename Title", true, document, "", "Use /rename followed by a title, without image attachments."},
      {CommandWord::Compact, " /compact\n", false, document, "", ""},
      {CommandWord::Compact, "/compact now", false, document, "", "Use /compact without arguments or image attachments."},
      {CommandWord::Compact, "/compact", true, document, "", "Use /compact without arguments or image attachments."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto checked = check_command(c.word, c.text, c.images, c.document);
    if (c.refusal.empty()) {
      // ASSERT ends the whole test at the first wrong verdict, because the lines after it read a
      // value, or in the other branch an error, that would not exist.
      ASSERT_TRUE(checked.ok()) << checked.error().display();
      EXPECT_EQ(checked->word, c.word);
      EXPECT_EQ(checked->value, c.value);
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.refusal);
    }
  }
}

TEST(SlashCommand, ComparesTheSettingAsTheDocumentHoldsIt) {
  // The approval mode belongs to the session as a whole and sits at the top; model, effort and
  // fast are kept per thread, so the lookup needs the thread's id, "main" here.
  const json document = {{"approval_mode", "auto"},
                         {"threads", {{"main", {{"model", "gpt-5"}, {"effort", nullptr}, {"fast", false}}}}}};
  struct Case {
    SlashCommand command;
    bool unchanged;
  };
  // The commands are built directly, without check_command, so only the comparison is tested. The
  // words on and off have to be turned into booleans first: "off" equals the stored false, while
  // "on" differs from it. Model and approval compare as the strings they are.
  const std::vector<Case> cases = {
      {{CommandWord::Model, "gpt-5"}, true},
      {{CommandWord::Model, "gpt-4"}, false},
      {{CommandWord::Effort, "low"}, false},  // null is no effort at all
      {{CommandWord::Fast, "off"}, true},
      {{CommandWord::Fast, "on"}, false},
      {{CommandWord::Approval, "auto"}, true},
      {{CommandWord::Approval, "manual"}, false},
  };
  for (const auto& c : cases) {
    // Equal means the command would change nothing. Both sides must come in the same JSON type, or
    // a setting already in force would look like a change.
    EXPECT_EQ(current_setting(c.command, document, "main") == requested_setting(c.command), c.unchanged)
        << command_text(c.command.word) << " " << c.command.value;
  }
  // A null fast is no setting: /fast off still changes it.
  const json unset = {{"threads", {{"main", {{"fast", nullptr}}}}}};
  const SlashCommand off{CommandWord::Fast, "off"};
  // Reading null as false would make the two sides equal here, and the command would pass for one
  // that changes nothing.
  EXPECT_NE(current_setting(off, unset, "main"), requested_setting(off));
}

}  // namespace
}  // namespace tidewharf::slash_command_test
