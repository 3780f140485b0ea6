#pragma once
// next_page: the operation that asks an agent for the page after this one.
// A paged list goes on for as long as the agent hands out cursors, so a run
// that is handed a cursor it has asked with before, just now or several
// pages back, would go round forever; each page therefore carries every
// cursor its run has asked with.

#include <optional>
#include <string>
#include <utility>

namespace tidewharf {

// `page` moved on to the page that `next` names, with what it carries
// (collected entries, a waiting queue entry) kept; nullopt when the run has
// asked with `next` already. `Page` is a paged pending operation: it holds
// `cursor` (none on the first page) and `earlier_cursors`.
template <class Page>
std::optional<Page> next_page(Page page, const std::string& next) {
  if (page.cursor == next || page.earlier_cursors.contains(next)) return std::nullopt;
  if (page.cursor) page.earlier_cursors.insert(std::move(*page.cursor));
  page.cursor = next;
  return page;
}

}  // namespace tidewharf
