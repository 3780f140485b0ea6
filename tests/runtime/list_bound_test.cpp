// What one list of an agent may hold in total (ListBound), and how far one
// run of a paged list goes (PageCursors).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/limits.hpp"
#include "runtime/list_bound.hpp"
#include "runtime/page_cursors.hpp"

namespace tidewharf::list_bound_test {
namespace {

TEST(ListBound, TakesEntriesUntilEitherLimitAndCountsNoRefusedOneNorAGivenBackOne) {
  struct Case {
    std::string name;
    std::size_t entry_limit;
    std::size_t byte_limit;
    // Their sizes, offered in order; a negative one gives back an entry
    // of that size taken before.
    std::vector<long> entries;
    std::vector<bool> taken;  // of those offered
  };
  const std::vector<Case> cases = {
      {"the entry limit", 3, 1000, {1, 1, 1, 1}, {true, true, true, false}},
      {"the byte limit, to the byte", 10, 10, {4, 6, 1}, {true, true, false}},
      {"a refused entry leaves room for a smaller one", 10, 10, {4, 7, 6}, {true, false, true}},
      {"an entry alone is taken whatever its size", 10, 10, {25, 1}, {true, false}},
      {"an entry given back makes room for one more", 2, 1000, {1, 1, -1, 1, 1}, {true, true, true, false}},
      {"its bytes given back make room for as many", 10, 10, {4, 6, -6, 5, 2, -4, 2}, {true, true, true, false, true}},
      {"all given back, anything is taken again", 10, 10, {4, -4, 25}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListBound bound(c.entry_limit, c.byte_limit);
    std::vector<bool> taken;
    for (long size : c.entries) {
      if (size < 0) {
        bound.release(static_cast<std::size_t>(-size));
      } else {
        taken.push_back(bound.take(static_cast<std::size_t>(size)));
      }
    }
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(PageCursors, ARunEndsAtACursorItHasSeenOrAtItsLastPage) {
  PageCursors cursors;
  EXPECT_EQ(cursors.take("a"), PageStep::Next);
  EXPECT_EQ(cursors.take("b"), PageStep::Next);
  EXPECT_EQ(cursors.take("a"), PageStep::Repeated);
  // The first page went without a cursor: program_limit("pages") pages in all.
  std::size_t taken = 2;
  while (cursors.take("page " + std::to_string(taken)) == PageStep::Next) ++taken;
  EXPECT_EQ(taken + 1, program_limit("pages"));
  EXPECT_EQ(cursors.take("b"), PageStep::Repeated);

  // Cursors that weigh more together than a run may hold end it sooner.
  PageCursors heavy;
  const std::string half(program_limit("page_cursor_bytes") / 2, 'x');
  EXPECT_EQ(heavy.take(half + "1"), PageStep::Next);
  EXPECT_EQ(heavy.take(half + "2"), PageStep::Exhausted);
  EXPECT_EQ(heavy.take("small"), PageStep::Next);
}

}  // namespace
}  // namespace tidewharf::list_bound_test
