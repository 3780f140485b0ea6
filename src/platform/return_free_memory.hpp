#pragma once
// Giving memory that the program has freed back to the operating system.

namespace tidewharf::platform {

// Asks the allocator to return the free memory it still holds, where it can
// (glibc keeps freed heap pages resident until asked). Costs a walk over the
// heap: call it after a large burst of memory has been released, not often.
void return_free_memory() noexcept;

}  // namespace tidewharf::platform
