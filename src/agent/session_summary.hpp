#pragma once
// SessionSummary: one conversation in a listing of saved or open sessions.

#include <cstdint>
#include <optional>
#include <string>

namespace tidewharf {

struct SessionSummary {
  std::string session_id;
  std::optional<std::string> title;
  std::string cwd;  // may be empty
  std::optional<std::uint64_t> updated_at;  // milliseconds since 1970-01-01 UTC
  bool can_delete = false;
  bool open = false;

  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

}  // namespace tidewharf
