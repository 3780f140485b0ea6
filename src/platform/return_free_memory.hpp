#pragma once
// Giving memory that the program has freed back to the operating system.

namespace tidewharf::platform {

// Asks the allocator to return the free memory it still holds, where it can
// (glibc keeps freed heap pages resident until asked). Costs a walk over the
// heap: call it after a large burst of memory has been released, not often.
void return_free_memory() noexcept;

// Makes the allocator give every block of a megabyte or more a mapping of its
// own, returned to the system as soon as the block is freed. glibc otherwise
// raises that bound to the largest block freed so far, and a long agent
// message or history page then leaves its buffers' size resident for good.
// (A bound of 64 KiB also kept closed sessions' buffers out of the heap, but
// made a long Codex history open twice as slowly.) Call it once, at the start
// of the process.
void return_large_blocks_when_freed() noexcept;

// return_free_memory once the runtime's current turn is over: the releases
// of one turn (twenty sessions closed together) share one walk over the
// heap. Without a runtime on this thread, it returns the memory at once.
void return_free_memory_soon();

}  // namespace tidewharf::platform
