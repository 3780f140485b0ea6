#pragma once
// Giving memory that the program has freed back to the operating system.

namespace tidewharf::platform {

// Asks the allocator to return the free memory it still holds, where it can
// (glibc keeps freed heap pages resident until asked). Costs a walk over the
// heap: call it after a large burst of memory has been released, not often.
void return_free_memory() noexcept;

// Makes the allocator give every block of 64 KiB or more a mapping of its own,
// returned to the system as soon as the block is freed. glibc otherwise
// raises that bound to the largest block freed so far, and the buffers of
// closed sessions then come from the heap, where the small blocks allocated
// between them keep their pages: the heap grew with every round of sessions.
// Call it once, at the start of the process.
void return_large_blocks_when_freed() noexcept;

// return_free_memory once the runtime's current turn is over: the releases
// of one turn (twenty sessions closed together) share one walk over the
// heap. Without a runtime on this thread, it returns the memory at once.
void return_free_memory_soon();

}  // namespace tidewharf::platform
