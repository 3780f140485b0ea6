/*
 * Reads both limits anew for each listing, and weighs a conversation by its ID, title and
 * directory, with a missing title as zero.
 */
#include "agent/listing_bound.hpp"

#include "runtime/limits.hpp"

namespace tidewharf {

ListBound listing_bound() {
  return ListBound(limit_items("listed_conversations"), limit_bytes("listed_conversation_bytes"));
}

std::size_t summary_bytes(const SessionSummary& summary) {
  return summary.session_id.size() + (summary.title ? summary.title->size() : 0) + summary.cwd.size();
}

}  // namespace tidewharf
