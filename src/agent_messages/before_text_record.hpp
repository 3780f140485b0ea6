#pragma once
// BeforeTextRecord: the text a change of a tool message started from, found
// after the fact; the translator sets it on the change when the message still
// holds the same change at the same position.

#include <cstddef>
#include <optional>
#include <string>

namespace tidewharf {

struct BeforeTextRecord {
  std::string message_id;
  std::string path;
  std::string patch;
  std::optional<std::string> new_path;
  std::size_t change_index = 0;
  std::string before_text;

  friend bool operator==(const BeforeTextRecord&, const BeforeTextRecord&) = default;
};

}  // namespace tidewharf
