#pragma once
// next_page: the operation that asks an agent for the page after this one.
// A paged list goes on for as long as the agent hands out cursors; each page
// therefore carries the cursors its run has asked with (PageCursors), so
// that a run handed a cursor it has asked with before, or one that has gone
// as far as a list may, ends.

#include <string>

#include "runtime/page_cursors.hpp"

namespace tidewharf {

// Moves `page` on to the page that `next` names, with what it carries
// (collected entries, a waiting queue entry) kept: Next. Repeated when the
// run has asked with `next` already, Exhausted when it has asked for as many
// pages as it may; `page` then stays as it was. `Page` is a paged pending
// operation: it holds `cursor` (none on the first page) and `cursors`.
template <class Page>
PageStep next_page(Page& page, const std::string& next) {
  if (page.cursor == next) return PageStep::Repeated;
  const PageStep step = page.cursors.take(next);
  if (step == PageStep::Next) page.cursor = next;
  return step;
}

}  // namespace tidewharf
