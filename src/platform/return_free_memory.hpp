#pragma once
// Giving memory that the program has freed back to the operating system.

namespace tidewharf::platform {

// Asks the allocator to return the free memory it still holds, where it can
// (glibc keeps freed heap pages resident until asked). Costs a walk over the
// heap: call it after a large burst of memory has been released, not often.
void return_free_memory() noexcept;

// return_free_memory once the runtime's current turn is over: the releases
// of one turn (twenty sessions closed together) share one walk over the
// heap. Without a runtime on this thread, it returns the memory at once.
void return_free_memory_soon();

}  // namespace tidewharf::platform
