#include "app/connection_list.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "runtime/limits.hpp"

namespace tidewharf {
namespace {

using Clock = std::chrono::steady_clock;

struct Listed {
  ClientConnection connection;
  bool requested = false;
  // The opening, then its last request.
  Clock::time_point active_at = Clock::now();
  // Its place among the idle candidates, in the line it is in; none while it
  // holds a subscription (it comes back with its next request).
  std::optional<std::uint64_t> place;
};

// The idle candidates are kept in two lines, each oldest first: those that
// have sent no request, idle from their opening, and those that have, idle
// once their last request is http_request_timeout old.
struct Connections {
  std::map<std::uint64_t, Listed> in_order;
  std::unordered_map<const void*, std::uint64_t> keys;
  std::map<std::uint64_t, std::uint64_t> unasked;
  std::map<std::uint64_t, std::uint64_t> quiet;
  std::uint64_t next_key = 0;
  std::uint64_t next_place = 0;

  Listed* find(const ClientConnection& connection) {
    auto key = keys.find(connection.identity());
    return key == keys.end() ? nullptr : &in_order.at(key->second);
  }
  void leave_line(Listed& listed) {
    if (!listed.place) return;
    (listed.requested ? quiet : unasked).erase(*listed.place);
    listed.place.reset();
  }
};

Connections& connections() {
  thread_local Connections list;
  return list;
}

void close_listed(Connections& list, std::uint64_t key) {
  Listed& listed = list.in_order.at(key);
  list.leave_line(listed);
  // It leaves the list when its connection has ended.
  listed.connection.close();
}

}  // namespace

void register_connection(const ClientConnection& connection) {
  Connections& list = connections();
  const std::uint64_t key = list.next_key++;
  if (!list.keys.emplace(connection.identity(), key).second) return;
  Listed& listed = list.in_order.emplace(key, Listed{connection, false, Clock::now(), list.next_place++}).first->second;
  list.unasked.emplace(*listed.place, key);
}

void unregister_connection(const ClientConnection& connection) {
  Connections& list = connections();
  auto key = list.keys.find(connection.identity());
  if (key == list.keys.end()) return;
  auto listed = list.in_order.find(key->second);
  list.leave_line(listed->second);
  list.in_order.erase(listed);
  list.keys.erase(key);
}

void broadcast_notification(const SharedText& text) {
  for (const auto& [key, listed] : connections().in_order) {
    if (!listed.connection.is_closed()) listed.connection.send(text);
  }
}

void note_request(const ClientConnection& connection) {
  Connections& list = connections();
  Listed* listed = list.find(connection);
  if (listed == nullptr) return;
  list.leave_line(*listed);
  listed->requested = true;
  listed->active_at = Clock::now();
  listed->place = list.next_place++;
  list.quiet.emplace(*listed->place, list.keys.at(connection.identity()));
}

bool close_unasked_websocket() {
  Connections& list = connections();
  if (list.unasked.empty()) return false;
  close_listed(list, list.unasked.begin()->second);
  return true;
}

bool close_quiet_websocket() {
  Connections& list = connections();
  const Clock::time_point quiet_since = Clock::now() - limit_time("http_request_timeout");
  while (!list.quiet.empty()) {
    Listed& listed = list.in_order.at(list.quiet.begin()->second);
    if (listed.connection.holds_subscription()) {
      list.leave_line(listed);
      continue;
    }
    // Every one behind it asked later.
    if (listed.active_at > quiet_since) return false;
    close_listed(list, list.quiet.begin()->second);
    return true;
  }
  return false;
}

}  // namespace tidewharf
