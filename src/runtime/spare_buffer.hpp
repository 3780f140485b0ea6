#pragma once
// The spare buffer: the memory of a long text that has just been read (an
// agent's line, parsed and no longer needed), lent to the copies that its
// handling makes on the server's thread. Memory written for the first time
// costs a page fault per page, about a second per hundred mebibytes on a
// virtual machine; a copy into memory already written costs the copy alone.
// A long text copied into the document thus takes the place of the line it
// came in, rather than new memory.

#include <cstddef>
#include <optional>
#include <string>

namespace tidewharf {

// Offers `buffer`, whose contents are no longer needed, on this thread for
// as long as the offer lives; what nobody took is released with it, a long
// buffer on the blocking pool.
class SpareBufferOffer {
 public:
  explicit SpareBufferOffer(std::string buffer);
  ~SpareBufferOffer();
  SpareBufferOffer(const SpareBufferOffer&) = delete;
  SpareBufferOffer& operator=(const SpareBufferOffer&) = delete;

 private:
  std::optional<std::string> buffer_;
  std::optional<std::string>* previous_;
};

// The offered buffer, emptied, when its room holds `bytes`; none otherwise.
// Taken once: a second copy gets new memory.
std::optional<std::string> take_spare_buffer(std::size_t bytes);

}  // namespace tidewharf
