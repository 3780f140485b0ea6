#pragma once
// Giving memory that the program has freed back to the operating system.

namespace tidewharf::platform {

// Asks the allocator to return the free memory it still holds, where it can
// (glibc keeps freed heap pages resident until asked). Costs a walk over the
// heap: call it after a large burst of memory has been released, not often.
void return_free_memory() noexcept;

// Has every block of a megabyte or more given back to the system as soon as it
// is freed. glibc otherwise raises that size to the largest block freed so far,
// and a long agent message then leaves its buffers' size resident for good.
// Called once, at start, before any thread is started.
void return_large_blocks_at_once() noexcept;

// return_free_memory once the runtime's current turn is over: the releases
// of one turn (twenty sessions closed together) share one walk over the
// heap. Without a runtime on this thread, it returns the memory at once.
void return_free_memory_soon();

}  // namespace tidewharf::platform
