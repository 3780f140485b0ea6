// Configuring a newly opened Claude Code conversation from its `initialize`
// result and its last settings reply: the frame's refusals, the model and
// effort choices, a resumed transcript, and the end of loading.

#include <gtest/gtest.h>

#include <fstream>

#include "agent_config/configure_conversation.hpp"
#include "agent_messages/message_images.hpp"
#include "runtime/base64.hpp"
#include "session/close_session.hpp"
#include "session/session_fixture.hpp"
#include "support/eventually.hpp"
#include "support/run_async.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::claude_conversation_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::main_thread;
using testing_support::new_session;
using testing_support::TemporaryDirectory;

// The applied model m3 is no entry's value below. It is found only as the resolved model of m2, so
// a test that expects efforts from this pair also exercises that lookup.
const json kSettings = {{"applied", {{"model", "m3"}, {"effort", "high"}}}};
const json kModels = json::array({{{"value", "m1"}},
                                  {{"value", "m2"}, {"resolvedModel", "m3"}, {"supportedEffortLevels", {"low", "high"}}}});

// The session is handed back even after a refusal, so a test can check what was left in it as well
// as the error.
struct Configured {
  Result<void> result;
  Session session;
  std::vector<json> patches;  // what a subscribed browser saw
};

// The defaults describe a new conversation that configures without trouble, so each test passes
// only what it varies. A transcript also makes the conversation a resumed one.
Configured configure(const Result<json>& sandbox, const json& models, std::optional<LoadedTranscript> transcript = {},
                     const std::string& opened = "main", std::optional<std::filesystem::path> cwd = "/work/p",
                     bool exited = false) {
  Configured run{Result<void>(), new_session(Agent::ClaudeCode), {}};
  Browser browser = Browser::open();
  add_subscriber(run.session, browser.connection);
  // Draining here discards anything the subscription itself sent. Without it, the patch counts
  // that the tests check could include messages that configuring did not cause.
  browser.drain();
  // The transcript is tested for presence and moved from in the same call, where the order of
  // evaluating arguments is not fixed. That does no harm: an optional that has been moved from
  // still reports that it holds a value.
  run.result = configure_conversation(sandbox, run.session, transcript.has_value(), opened, Agent::ClaudeCode,
                                      {{"models", models}}, cwd, exited, std::move(transcript));
  for (json& note : browser.drain()) run.patches.push_back(note["params"]["patch"]);
  return run;
}

TEST(ConfigureClaudeConversation, PublishesTheSettingsAndLeavesLoading) {
  auto run = configure(kSettings, kModels);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  const json& thread = main_thread(run.session);
  EXPECT_EQ(thread["cwd"], "/work/p");
  EXPECT_EQ(thread["model"], "m3");
  EXPECT_EQ(thread["effort"], "high");
  const json& document = run.session.document;
  // Neither the settings nor the model list given here names an approval mode, so "manual" comes
  // from configuring itself.
  EXPECT_EQ(document["approval_mode"], "manual");
  EXPECT_EQ(document["can_set_title"], true);
  // The choices are the entries' values, not their resolved models. The current model m3 is
  // therefore shown although it is not among them.
  EXPECT_EQ(document["available_models"], json({"m1", "m2"}));
  EXPECT_EQ(document["available_efforts"], json({"low", "high"}));
  std::vector<std::string> commands;
  for (const json& command : document["available_commands"]) commands.push_back(command["name"]);
  EXPECT_EQ(commands, (std::vector<std::string>{"model", "effort", "approval", "rename", "compact"}));
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(run.session.agent_state));
  EXPECT_EQ(document["is_loading"], false);
  // The settings went out as one patch, the flags as the next.
  ASSERT_EQ(run.patches.size(), 2u);
  // The eight operations match the fields checked above, with is_loading left aside: three on the
  // thread (cwd, model, effort) and five on the document (approval mode, title flag, models,
  // efforts, commands). A field added to or taken from that patch changes this number.
  EXPECT_EQ(run.patches[0].size(), 8u);
}

// Each case spoils one input and keeps the others good, so the message names the check that
// refused it. Conversation ids are compared with case: "MAIN" is not "main". One bad entry refuses
// the whole model list, even when the entry before it is valid.
TEST(ConfigureClaudeConversation, RefusesWhatItCannotConfigure) {
  struct Case {
    std::string name;
    Result<json> sandbox;
    json models;
    std::string opened;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"sandbox refused", Error("Claude Code sandbox enforcement is unavailable on this platform."), kModels, "main",
       "Claude Code sandbox enforcement is unavailable on this platform."},
      {"another conversation", kSettings, kModels, "MAIN", "The agent opened a different conversation."},
      {"models missing", kSettings, nullptr, "main", "Claude Code did not return its available models."},
      {"models an object", kSettings, json::object(), "main", "Claude Code did not return its available models."},
      {"a model with an id but no value", kSettings, json::array({{{"value", "m1"}}, {{"id", "m2"}}}), "main",
       "Claude Code returned a model without an identifier."},
      {"a model that is a string", kSettings, json::array({"m1"}), "main",
       "Claude Code returned a model without an identifier."},
      {"no applied model", json{{"applied", {{"effort", "low"}}}}, kModels, "main",
       "Claude Code did not report its model."},
      {"applied model not a string", json{{"applied", {{"model", 3}}}}, kModels, "main",
       "Claude Code did not report its model."},
      {"settings reply null", json(nullptr), kModels, "main", "Claude Code did not report its model."},
      {"an effort that is a number", kSettings,
       json::array({{{"value", "m3"}, {"supportedEffortLevels", {"low", 2}}}}), "main",
       "Claude Code returned invalid effort choices."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = configure(c.sandbox, c.models, std::nullopt, c.opened);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().message(), c.failure);
    // With no transcript to show, a refusal comes before anything is published: the browser sees
    // no patch, and the session stays in Starting as it was created.
    EXPECT_TRUE(run.patches.empty());
    EXPECT_TRUE(std::holds_alternative<agent_state::Starting>(run.session.agent_state));
  }

  // A session that closed while its agent started publishes nothing either.
  Session closed = new_session(Agent::ClaudeCode);
  // The inputs below are valid, so the closing state alone causes the refusal. Comparing the whole
  // document shows that no field was touched on the way.
  closed.agent_state = agent_state::Closing{};
  const json before = closed.document;
  auto refused = configure_conversation(kSettings, closed, false, "main", Agent::ClaudeCode, {{"models", kModels}},
                                        std::nullopt, false, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "The session closed while configuring the agent.");
  EXPECT_EQ(closed.document, before);
}

// The model list is searched in its own order, and an entry matches by its resolved model or by
// its value. For model "m", entry "a" resolves to "m" and comes first, so the efforts are "low"
// and not the "max" of the later entry whose value is "m". No match, missing levels and levels
// that are not an array each give an empty list and no error, unlike an array that holds something
// other than text.
TEST(ConfigureClaudeConversation, ChoosesEffortsByValueOrResolvedModel) {
  struct Case {
    std::string name;
    json models;
    std::string model;
    json efforts;
  };
  const std::vector<Case> cases = {
      {"matched by resolved model", kModels, "m3", {"low", "high"}},
      {"matched by value", kModels, "m2", {"low", "high"}},
      {"no match", kModels, "m9", json::array()},
      {"match without levels", kModels, "m1", json::array()},
      {"the first match wins, by resolved model before a later value",
       json::array({{{"value", "a"}, {"resolvedModel", "m"}, {"supportedEffortLevels", {"low"}}},
                    {{"value", "m"}, {"supportedEffortLevels", {"max"}}}}),
       "m",
       {"low"}},
      {"levels that are not an array", json::array({{{"value", "m"}, {"supportedEffortLevels", "low"}}}), "m",
       json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = configure(json{{"applied", {{"model", c.model}}}}, c.models);
    ASSERT_TRUE(run.result.ok()) << run.result.error().display();
    EXPECT_EQ(run.session.document["available_efforts"], c.efforts);
    // A settings reply without an effort shows none.
    EXPECT_EQ(main_thread(run.session)["effort"], nullptr);
  }
}

// An unusable effort is treated as one that was not reported, and configuring still succeeds. The
// model is stricter: one that is not a string refuses the conversation.
TEST(ConfigureClaudeConversation, AnEffortThatIsNotTextIsLeftOut) {
  for (const json& effort : {json{{"level", "high"}}, json(3), json::array({"high"})}) {
    auto run = configure(json{{"applied", {{"model", "m3"}, {"effort", effort}}}}, kModels);
    ASSERT_TRUE(run.result.ok()) << run.result.error().display();
    EXPECT_EQ(main_thread(run.session)["effort"], nullptr) << effort;
  }
}

// The last message decides whether the turn was left unfinished. A user message has no answer yet,
// and a tool counts as done only when its completed field is the boolean true, so "yes" still
// means unfinished. An empty transcript has no turn to finish.
TEST(ConfigureClaudeConversation, PublishesAResumedTranscriptAndMarksAnUnfinishedTurn) {
  const json user = {{"id", "u1"}, {"type", "text"}, {"role", "user"}, {"text", "hi"}};
  const json answer = {{"id", "a1"}, {"type", "text"}, {"role", "assistant"}, {"text", "hello"}};
  const json open_tool = {{"id", "t1"}, {"type", "tool"}, {"role", "assistant"}, {"completed", false}};
  const json done_tool = {{"id", "t2"}, {"type", "tool"}, {"role", "assistant"}, {"completed", true}};
  const json odd_tool = {{"id", "t3"}, {"type", "tool"}, {"role", "assistant"}, {"completed", "yes"}};
  struct Case {
    std::string name;
    std::vector<json> messages;
    bool unfinished;
  };
  const std::vector<Case> cases = {
      {"ends with the user", {answer, user}, true},
      {"ends with an open tool", {user, open_tool}, true},
      {"ends with a tool whose completion is not a boolean", {user, odd_tool}, true},
      {"ends with a completed tool", {user, done_tool}, false},
      {"ends with an answer", {user, answer}, false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing title leaves the document's title null, while the token count goes to the
    // thread.
    auto run = configure(kSettings, kModels, LoadedTranscript{"/work/p", c.messages, std::nullopt, 1234});
    ASSERT_TRUE(run.result.ok()) << run.result.error().display();
    EXPECT_EQ(run.session.last_turn_incomplete, c.unfinished);
    EXPECT_EQ(main_thread(run.session)["messages"], json(c.messages));
    EXPECT_EQ(main_thread(run.session)["context_tokens"], 1234);
    EXPECT_EQ(run.session.document["title"], nullptr);
  }

  // The transcript stays when a later step fails.
  auto failed = configure(json::object(), kModels, LoadedTranscript{"/work/p", {user}, "Saved", std::nullopt});
  // Settings without an applied model fail only after the transcript went in, so the title, the
  // messages and the unfinished mark are set although the result is an error. The mark is true
  // because the one saved message is the user's.
  ASSERT_FALSE(failed.result.ok());
  EXPECT_EQ(failed.result.error().message(), "Claude Code did not report its model.");
  EXPECT_EQ(failed.session.document["title"], "Saved");
  EXPECT_EQ(main_thread(failed.session)["messages"], json::array({user}));
  EXPECT_EQ(main_thread(failed.session)["context_tokens"], nullptr);
  EXPECT_TRUE(failed.session.last_turn_incomplete);
}

// A resumed conversation's texts went through embedding as they loaded:
// the turns' ends that follow leave them alone, the first as much as any,
// and embed only what came since.
TEST(ConfigureClaudeConversation, ALoadedTextIsNotEmbeddedAgain) {
  TemporaryDirectory work{"tidewharf-resumed"};
  const auto text_message = [](const std::string& id, const std::string& text) {
    return json{{"id", id}, {"role", "assistant"}, {"type", "text"}, {"text", text}, {"images", json::array()}};
  };
  // Its picture could not be read while the conversation loaded.
  const std::string loaded = "![late](late.png)";
  const auto session = share_session(new_session(Agent::ClaudeCode));
  // Neither picture exists yet at this call, so the saved text goes in with its link as written.
  auto configured = configure_conversation(kSettings, *session, true, "main", Agent::ClaudeCode, {{"models", kModels}},
                                           work.path, false,
                                           LoadedTranscript{work.path, {text_message("saved", loaded)}, std::nullopt, std::nullopt});
  ASSERT_TRUE(configured.ok()) << configured.error().display();
  // These eight bytes are the signature that PNG files begin with. No image data follows, and the
  // embedding checked below works with the signature alone.
  const std::string png = "\x89PNG\r\n\x1a\n";
  // The late picture is written once loading is over, so from here on embedding it would succeed.
  // That is what gives the last check its force: the saved text stays the same because it was
  // skipped, not because its file is missing.
  std::ofstream(work.path / "late.png", std::ios::binary) << png;
  std::ofstream(work.path / "now.png", std::ios::binary) << png;
  // The "-" in the path appends, so the live message takes index 1 behind the saved one at index
  // 0.
  ASSERT_TRUE(publish_patch(*session, {add_op("/threads/main/messages/-", text_message("live", "![now](now.png)"))}).ok());
  // The document is looked up again on each call and the text is copied out, so the wait below
  // sees the change once it is made.
  const auto text_of = [&](std::size_t index) { return main_thread(*session)["messages"][index]["text"].get<std::string>(); };

  testing_support::run_async([&]() -> Task<void> {
    EXPECT_TRUE(load_message_images(*session, "main", nullptr).ok());
    // The live message comes after the saved one: once it is embedded, the
    // saved one has been dealt with.
    EXPECT_TRUE(co_await testing_support::until([&] { return text_of(1) != "![now](now.png)"; }));
  });
  EXPECT_EQ(text_of(1), "![now](data:image/png;base64," + encode_base64(png) + ")");
  EXPECT_EQ(text_of(0), loaded);
}

// The session takes the directory of the running process when none is given. The last argument
// says that the agent has already exited.
TEST(ConfigureClaudeConversation, WithoutAWorkingDirectoryUsesTheCurrentOne) {
  auto run = configure(kSettings, kModels, std::nullopt, "main", std::nullopt, true);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(main_thread(run.session)["cwd"], std::filesystem::current_path().string());
  // An agent that already ended still leaves the session configured.
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(run.session.agent_state));
}

}  // namespace
}  // namespace tidewharf::claude_conversation_test
