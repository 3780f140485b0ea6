#include "app/shared_listing.hpp"

#include <cstddef>
#include <map>
#include <utility>

#include "runtime/shared_future.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

struct SharedListing::InFlight {
  Agent agent;
  SharedPromise<ConversationListing> result;
  // Set when the last waiter has left before the result came.
  SharedPromise<Done> abandoned;
  std::size_t waiters = 0;
};

namespace {

using InFlight = SharedListing::InFlight;

// The listings in flight, one per kind at most. Never hold a reference to it
// across a wait.
std::map<Agent, std::shared_ptr<InFlight>>& listings_in_flight() {
  thread_local std::map<Agent, std::shared_ptr<InFlight>> listings;
  return listings;
}

// From now on a request for the kind starts a listing of its own.
void forget(const std::shared_ptr<InFlight>& listing) {
  auto& listings = listings_in_flight();
  auto found = listings.find(listing->agent);
  if (found != listings.end() && found->second == listing) listings.erase(found);
}

Task<void> until_set(SharedFuture<Done> done) { co_await done.wait(); }

// Owns the listing's work: it runs on whoever waits, and ends (its agent
// ended and awaited) when the result is in or nobody waits any more.
Task<void> run_listing(std::shared_ptr<InFlight> listing) {
  ListingTimings timings;
  timings.abandoned = [abandoned = listing->abandoned.future()] { return until_set(abandoned); };
  ConversationListing outcome = co_await list_conversations(listing->agent, std::move(timings));
  forget(listing);
  listing->result.set(std::move(outcome));
}

}  // namespace

SharedListing::SharedListing(Agent agent) {
  auto& listings = listings_in_flight();
  auto found = listings.find(agent);
  if (found != listings.end()) {
    listing_ = found->second;
    ++listing_->waiters;
    return;
  }
  listing_ = std::make_shared<InFlight>();
  listing_->agent = agent;
  listing_->waiters = 1;
  listings.emplace(agent, listing_);
  spawn_task(run_listing(listing_));
}

SharedListing::~SharedListing() { leave(); }

void SharedListing::start_afresh(Agent agent) { listings_in_flight().erase(agent); }

Task<ConversationListing> SharedListing::result() const {
  // The future is this task's own: the share may be moved while it waits.
  SharedFuture<ConversationListing> result = listing_->result.future();
  co_return co_await result.wait();
}

void SharedListing::leave() noexcept {
  std::shared_ptr<InFlight> listing = std::exchange(listing_, nullptr);
  if (!listing || --listing->waiters > 0 || listing->result.is_set()) return;
  forget(listing);
  listing->abandoned.set(Done{});
}

}  // namespace tidewharf
