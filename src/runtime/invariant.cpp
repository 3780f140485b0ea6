#include "runtime/invariant.hpp"

#include <cstdio>
#include <cstdlib>

#include "runtime/log.hpp"

namespace tidewharf {

void invariant_failed(std::string_view expectation) noexcept {
  log::error(log::Target::Tidewharf, "Internal error.", {{"expected", std::string(expectation)}});
  // The log may not be installed yet (tests, early start-up); say it on
  // standard error all the same.
  std::fprintf(stderr, "internal error: expected %.*s\n", static_cast<int>(expectation.size()),
               expectation.data());
  std::abort();
}

}  // namespace tidewharf
