/*
 * Keeps one shutdown flag per thread, initially false, and subscribes receivers to it.
 */
#include "app/shutdown_watch.hpp"

namespace tidewharf {

ShutdownWatch& shutdown_watch() {
  thread_local ShutdownWatch watch(false);
  return watch;
}

ShutdownReceiver shutdown_receiver() { return shutdown_watch().subscribe(); }

}  // namespace tidewharf
