#include "app/agent_listing.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "agent/detect_agents.hpp"
#include "agent/session_id.hpp"
#include "app/send_reply.hpp"
#include "app/session_table.hpp"
#include "app/shared_listing.hpp"
#include "session/session_document.hpp"

namespace tidewharf {

using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

json serialize_session_summary(const SessionSummary& summary) {
  return json{{"can_delete", summary.can_delete},
              {"cwd", summary.cwd},
              {"session_id", summary.session_id},
              {"title", summary.title ? json(*summary.title) : json(nullptr)},
              {"updated_at", summary.updated_at ? json(*summary.updated_at) : json(nullptr)}};
}

namespace {

// Puts the saved entry's string `name` in place of a live value that `unknown`
// says is not known yet.
template <class Unknown>
void keep_saved_member(json& live, const json& saved, const char* name, Unknown unknown) {
  auto member = saved.find(name);
  if (unknown(live[name]) && member != saved.end() && member->is_string()) live[name] = *member;
}

}  // namespace

void list_open_sessions(json& listing) {
  // The saved entries by id, looked up once per open session: a search of
  // the whole listing for each would make the reply quadratic in the number
  // of sessions, and a browser can open many (one per id it subscribes to).
  std::unordered_map<std::string, std::size_t> saved_at;
  for (std::size_t index = 0; index < listing.size(); ++index) {
    const json& element = listing[index];
    auto member = element.is_object() ? element.find("session_id") : element.end();
    if (element.is_object() && member != element.end() && member->is_string()) {
      saved_at.emplace(member->get<std::string>(), index);
    }
  }
  for (const SessionEntry& entry : session_table()) {
    if (!std::holds_alternative<entry_state::Open>(entry.state)) continue;
    json object = serialize_session_summary(session_summary(*entry.session));
    std::string id = session_id(*entry.session);
    object["session_id"] = id;
    object["open"] = true;
    if (auto saved = saved_at.find(id); saved != saved_at.end()) {
      json& element = listing[saved->second];
      object["updated_at"] = element.value("updated_at", json(nullptr));
      // A session that is still opening its saved conversation knows neither
      // its title nor its directory yet; until it does, the saved ones stand,
      // so the entry does not go blank in the list while the agent starts.
      keep_saved_member(object, element, "title", [](const json& live) { return live.is_null(); });
      keep_saved_member(object, element, "cwd", [](const json& live) { return live == ""; });
      element = std::move(object);
    } else {
      saved_at.emplace(std::move(id), listing.size());
      listing.push_back(std::move(object));
    }
  }
}

Task<void> get_sessions(RequestId id, ClientConnection connection) {
  auto agents = co_await detect_agents();
  // A browser that has gone starts no listing.
  if (connection.is_closed()) co_return;
  const auto asked = std::chrono::steady_clock::now();
  // Every agent's listing runs at once, shared with the requests that come
  // meanwhile; the results are taken in agent order.
  std::vector<SharedListing> listings;
  listings.reserve(agents.size());
  for (Agent agent : agents) listings.emplace_back(agent);

  json sessions = json::array();
  json errors = json::array();
  for (const SharedListing& shared : listings) {
    auto raced = co_await (shared.result(asked) || connection.closed());
    // Leaving gives up the listings that nobody else waits for.
    if (raced.index() == 1) co_return;
    const ConversationListing listing = std::move(std::get<0>(raced));
    const std::string name(agent_name(listing.agent));
    if (const auto* summaries = std::get_if<std::vector<SessionSummary>>(&listing.outcome)) {
      for (const SessionSummary& summary : *summaries) {
        json object = serialize_session_summary(summary);
        object["session_id"] = format_session_id(listing.agent, summary.session_id);
        object["open"] = false;
        sessions.push_back(std::move(object));
      }
    } else {
      errors.push_back(name + ": " + std::get<std::string>(listing.outcome));
    }
  }
  list_open_sessions(sessions);
  send_reply(connection, id, json{{"errors", std::move(errors)}, {"sessions", std::move(sessions)}});
}

Task<void> get_agents(RequestId id, ClientConnection connection) {
  auto agents = co_await detect_agents();
  nlohmann::json names = nlohmann::json::array();
  for (Agent agent : agents) names.push_back(agent_name(agent));
  send_reply(connection, id, names);
}

}  // namespace tidewharf
