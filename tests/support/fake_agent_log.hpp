#pragma once
// Reading what the fake agents of a test did, from the log they share
// (TIDEWHARF_FAKE_LOG), and watching their processes.

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"

namespace tidewharf::testing_support {

// Every event the fakes logged so far, in order.
inline std::vector<nlohmann::json> fake_events(const std::filesystem::path& log) {
  std::vector<nlohmann::json> events;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

// The "start" events: one per fake process, with its pid, cwd and argv.
inline std::vector<nlohmann::json> fake_starts(const std::filesystem::path& log) {
  std::vector<nlohmann::json> starts;
  for (auto& event : fake_events(log)) {
    if (event.value("event", "") == "start") starts.push_back(std::move(event));
  }
  return starts;
}

// The most fake agents that ran at once: each logs, as it starts, how many
// others of the server ran then.
inline int most_agents_at_once(const std::filesystem::path& log) {
  int most = 0;
  for (const nlohmann::json& start : fake_starts(log)) most = std::max(most, start.value("siblings", 0) + 1);
  return most;
}

// How many times the fakes have read a request for `method` (a Claude Code
// control request's subtype, or a JSON-RPC method).
inline std::size_t requests_read(const std::filesystem::path& log, const std::string& method) {
  std::size_t count = 0;
  for (const nlohmann::json& event : fake_events(log)) {
    if (event.value("event", "") != "received") continue;
    const nlohmann::json& message = event["message"];
    const nlohmann::json request = message.value("request", nlohmann::json::object());
    count += message.value("method", "") == method || request.value("subtype", "") == method;
  }
  return count;
}

// A process that has ended (reaped, or a zombie nobody waited for yet).
inline bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace tidewharf::testing_support
