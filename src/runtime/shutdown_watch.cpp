/*
 * Keeps one shutdown signal per thread and hands out receivers of it.
 */
#include "runtime/shutdown_watch.hpp"

#include <optional>

namespace tidewharf {
namespace {

std::optional<ShutdownWatch>& slot() {
  thread_local std::optional<ShutdownWatch> watch;
  return watch;
}

}  // namespace

ShutdownWatch& shutdown_watch() {
  if (!slot()) slot().emplace(false);
  return *slot();
}

// A later shutdown_watch() call would create a new watch that reads false again.
void release_shutdown_watch() { slot().reset(); }

ShutdownReceiver shutdown_receiver() { return shutdown_watch().subscribe(); }

Task<Error> shutdown_begins(ShutdownReceiver& receiver) {
  co_await receiver.changed();
  co_return Error(std::string(kShuttingDown));
}

}  // namespace tidewharf
