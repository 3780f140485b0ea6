/*
 * Lets a paged run continue only with a new cursor, checking for repeats before consulting the
 * bound.
 */
#include "runtime/page_cursors.hpp"

namespace tidewharf {

PageStep PageCursors::take(const std::string& cursor) {
  if (asked_.contains(cursor)) return PageStep::Repeated;
  if (!bound_.take(cursor.size())) return PageStep::Exhausted;
  asked_.insert(cursor);
  return PageStep::Next;
}

}  // namespace tidewharf
