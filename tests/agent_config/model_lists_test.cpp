// The model lists a session offers are as long as any agent's and no
// longer: past their bound, in one reply or page after page, the models
// before the first that does not fit stay and the rest is left out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_config/claude_model_list.hpp"
#include "agent_config/copilot_model_choices.hpp"
#include "agent_config/handle_agent_reply.hpp"
#include "agent_config/model_list_bound.hpp"
#include "runtime/limits.hpp"
#include "session/queue_entry.hpp"
#include "session/session_fixture.hpp"

namespace tidewharf::model_lists_test {
namespace {

constexpr std::size_t kOfferedModels = program_limit("models");

using nlohmann::json;

// Entries `key`: "<prefix><index>" for the indices [first, first + count).
json model_entries(const std::string& key, const std::string& prefix, std::size_t first, std::size_t count) {
  json entries = json::array();
  for (std::size_t index = first; index < first + count; ++index) entries.push_back({{key, prefix + std::to_string(index)}});
  return entries;
}

TEST(ModelLists, AListInOneReplyKeepsWhatASessionOffers) {
  const std::string long_name(600 * 1024, 'm');
  struct Case {
    std::string name;
    std::function<json(const json&)> ids;  // the dialect's model ids of a list
    json list;
    std::size_t kept;
  };
  auto claude = [](const json& list) { return json(claude_model_ids(list).value()); };
  auto copilot = [](const json& list) { return copilot_model_ids(list); };
  const std::vector<Case> cases = {
      {"Claude Code, more models than offered", claude, model_entries("value", "m", 0, kOfferedModels + 1),
       kOfferedModels},
      {"Copilot, more models than offered", copilot, model_entries("id", "m", 0, kOfferedModels + 1), kOfferedModels},
      {"Claude Code, names heavier than offered", claude,
       json::array({{{"value", long_name + "1"}}, {{"value", long_name + "2"}}, {{"value", "small"}}}), 1},
      {"Copilot, names heavier than offered", copilot,
       json::array({{{"id", long_name + "1"}}, {{"id", long_name + "2"}}, {{"id", "small"}}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json ids = c.ids(c.list);
    ASSERT_EQ(ids.size(), c.kept);
    EXPECT_EQ(ids.front(), c.list.front().begin().value());
  }
}

// Codex's list grows page by page: the page that reaches the bound is the
// last asked for, its entries are still read for the current model's
// choices, and the /model command that waited for the list is done.
TEST(ModelLists, CodexPagesStopAtTheBoundWithTheirCommandDone) {
  Session session = testing_support::new_session(Agent::Codex);
  session.agent_state = agent_state::Idle{};
  session.document["threads"]["main"]["model"] = "gpt-5";
  json command = message_to_value(make_queue_entry("q1", "/model gpt-5", {}));
  command["sent"] = true;
  session.document["queue"].push_back(command);
  // Earlier pages brought 600 models; this one brings 600 more, the current
  // model past the bound, and names a page after it.
  session.document["available_models"] = json::array();
  for (const json& entry : model_entries("model", "m", 0, 600)) session.document["available_models"].push_back(entry["model"]);
  json data = model_entries("model", "m", 600, 600);
  data.push_back({{"model", "gpt-5"}, {"supportedReasoningEfforts", {{{"reasoningEffort", "high"}}}}});
  session.pending_operations.emplace(1, pending::ListModels{"c1", "q1"});
  auto handled = handle_agent_reply(session, 1, json{{"data", data}, {"nextCursor", "c2"}});
  ASSERT_TRUE(handled.ok()) << handled.error().display();
  const json& models = session.document["available_models"];
  ASSERT_EQ(models.size(), kOfferedModels);
  EXPECT_EQ(models.back(), "m" + std::to_string(kOfferedModels - 1));
  // The current model is left out of the list, but its efforts still come.
  EXPECT_EQ(session.document["available_efforts"], json::array({"high"}));
  EXPECT_TRUE(session.pending_operations.empty());
  EXPECT_TRUE(session.document["queue"].empty());
}

}  // namespace
}  // namespace tidewharf::model_lists_test
