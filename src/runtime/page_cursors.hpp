#pragma once
// PageCursors: the cursors with which one run of a paged list has asked for
// its pages. The agent hands out the next page's cursor with each page, and
// the run goes on for as long as it does: a cursor it has asked with before,
// just now or several pages back, would take it round forever, and an agent
// that hands out new ones forever would make it ask, and hold, ever more. So
// a run ends at a cursor it has seen, and goes no further than a list of any
// real agent does.

#include <cstddef>
#include <functional>
#include <set>
#include <string>

#include "runtime/limits.hpp"
#include "runtime/list_bound.hpp"

namespace tidewharf {

enum class PageStep {
  Next,       // the run asks with the cursor next
  Repeated,   // the run has asked with it already
  Exhausted,  // the run has asked for as many pages as it may
};

class PageCursors {
 public:
  // Whether the run may ask with `cursor` for its next page; noted when it
  // may (Next), nothing changes otherwise.
  PageStep take(const std::string& cursor);

 private:
  std::set<std::string, std::less<>> asked_;
  // The first page is asked for without a cursor. The longest lists of real
  // agents (a history read a hundred items a page, the saved conversations
  // of years) take tens of pages with cursors of some dozens of bytes.
  ListBound bound_{limit_items("pages") - 1, limit_bytes("page_cursor_bytes")};
};

}  // namespace tidewharf
