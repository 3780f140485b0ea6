#pragma once
// ShutdownWatch: the one server-wide signal that shutdown has begun. It reads
// false until run_server sets it to true, and is never set back. Every flow
// that must stop on shutdown holds a receiver and releases it when it ends;
// the shutdown waits for the last one.

#include <string_view>

#include "runtime/asio.hpp"
#include "runtime/error.hpp"
#include "runtime/watch.hpp"

namespace tidewharf {

using ShutdownWatch = WatchSender<bool>;
using ShutdownReceiver = WatchReceiver<bool>;

// The sending end, in a thread-local slot of the runtime thread, created on
// first use.
ShutdownWatch& shutdown_watch();

// Empties the slot. run_server calls it at its very end: the watch waits on
// the runtime's timers, so it must not outlive the runtime.
void release_shutdown_watch();

// A new receiver of the thread-local watch; it counts the current value as
// seen, so a wait on it ends only at the next change.
ShutdownReceiver shutdown_receiver();

inline constexpr std::string_view kShuttingDown = "The server is shutting down.";

// Waits for the receiver's next change, the start of shutdown, and gives
// kShuttingDown as the error: the losing side of a race against the work
// that shutdown interrupts.
Task<Error> shutdown_begins(ShutdownReceiver& receiver);

}  // namespace tidewharf
