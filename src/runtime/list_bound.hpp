#pragma once
// ListBound: what one list that an agent hands over may hold in total, page
// after page or entry after entry: so many entries, of so many bytes
// together. The agent decides how long its lists are; one that went on past
// any real agent's would only make the server hold, and ask for, ever more.

#include <cstddef>
#include <string_view>

#include "runtime/byte_bound.hpp"

namespace tidewharf {

class ListBound {
 public:
  constexpr ListBound(std::size_t entry_limit, std::size_t byte_limit) noexcept
      : entry_limit_(entry_limit), byte_limit_(byte_limit) {}

  // Counts one more entry of `bytes`; false, counting nothing, when the list
  // holds as many entries as it may, or when the entry would take its bytes
  // past the limit (an entry alone is always taken, see passes_bound).
  constexpr bool take(std::size_t bytes) noexcept {
    if (entries_ >= entry_limit_ || passes_bound(bytes_, bytes, byte_limit_)) return false;
    ++entries_;
    bytes_ += bytes;
    return true;
  }

  // Gives back one entry of `bytes` taken before: a list kept in an order
  // of its own drops its last entry to make room for an earlier one.
  constexpr void release(std::size_t bytes) noexcept {
    --entries_;
    bytes_ -= bytes;
  }

 private:
  std::size_t entry_limit_;
  std::size_t byte_limit_;
  std::size_t entries_ = 0;
  std::size_t bytes_ = 0;
};

// The log line of a list cut at its bound: `list` names it (the agent's
// method, say). What was gathered stays; the rest is left out.
void note_list_cut(std::string_view list);

}  // namespace tidewharf
