#pragma once
// The pieces of a fake Codex app-server scenario: the opening of a new
// conversation as Codex answers it, and the notifications Codex writes
// about one of its threads.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewharf::testing_support {

using nlohmann::json;

// A Codex notification about `thread`, written unasked.
inline json codex_notify(const std::string& thread, const std::string& method, json params) {
  params["threadId"] = thread;
  return {{"send", {{"method", method}, {"params", std::move(params)}}}};
}

// "item/started" or "item/completed" of one item of `turn`.
inline json codex_item(const std::string& thread, const std::string& method, const std::string& turn, json item) {
  return codex_notify(thread, method, {{"turnId", turn}, {"item", std::move(item)}});
}

// One `model/list` entry with the efforts low and medium; Fast when `fast`.
inline json codex_model(const std::string& name, bool fast = false) {
  return {{"model", name},
          {"supportedReasoningEfforts", {{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}}},
          {"serviceTiers", fast ? json::array({{{"id", "priority"}}}) : json::array()}};
}

// The steps that answer one `model/list` request per page of `pages`
// (arrays of entries): each page but the last names the next by its cursor,
// and each request after the first must ask with that cursor.
inline std::vector<json> codex_model_pages(const std::vector<json>& pages) {
  std::vector<json> steps;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    json expected = {{"method", "model/list"}, {"params", {{"includeHidden", false}}}};
    if (i > 0) expected["params"]["cursor"] = "page-" + std::to_string(i);
    json next = i + 1 < pages.size() ? json("page-" + std::to_string(i + 1)) : json(nullptr);
    steps.push_back({{"expect", expected}, {"result", {{"data", pages[i]}, {"nextCursor", next}}}});
  }
  return steps;
}

// A new conversation `thread` in manual approval with the model gpt-5-codex
// at medium effort, up to its answered child-thread list and model list;
// `model_pages` (at least one) answer the model list. The steps of `before_lists` run
// after the conversation opened and before the lists are answered.
inline json codex_opening(const std::string& thread, const std::vector<json>& model_pages,
                          const std::vector<json>& before_lists = {}) {
  json steps = json::array({
      {{"expect", {{"method", "initialize"}}}, {"result", {{"userAgent", "codex_fake/0.0.0"}}}},
      {{"expect", {{"method", "initialized"}}}},
      {{"expect", {{"method", "thread/start"}}},
       {"result", {{"thread", {{"id", thread}, {"preview", ""}, {"name", nullptr}}},
                   {"model", "gpt-5-codex"},
                   {"cwd", "/work"},
                   {"reasoningEffort", "medium"},
                   {"approvalPolicy", "on-request"},
                   {"approvalsReviewer", "user"},
                   {"activePermissionProfile", {{"id", "tidewharf_manual"}}}}}},
  });
  for (const json& step : before_lists) steps.push_back(step);
  // The server asks for both lists at once, and for a next page of models
  // only once it has the one before.
  const std::vector<json> pages = codex_model_pages(model_pages);
  steps.push_back(pages.front());
  steps.push_back({{"expect", {{"method", "thread/list"}, {"params", {{"ancestorThreadId", thread}, {"limit", 100}}}}},
                   {"result", {{"data", json::array()}, {"nextCursor", nullptr}}}});
  for (std::size_t i = 1; i < pages.size(); ++i) steps.push_back(pages[i]);
  return steps;
}

// Appends `more` to the scenario `steps`.
inline json then(json steps, const std::vector<json>& more) {
  for (const json& step : more) steps.push_back(step);
  return steps;
}

}  // namespace tidewharf::testing_support
