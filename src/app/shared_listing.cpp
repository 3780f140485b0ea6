#include "app/shared_listing.hpp"

#include <cstddef>
#include <map>
#include <utility>

#include "runtime/limits.hpp"
#include "runtime/shared_future.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;

struct SharedListing::InFlight {
  Agent agent;
  SharedPromise<ConversationListing> result;
  // Set when the last waiter has left before the result came.
  SharedPromise<Done> abandoned;
  // Set when the deadline passed while the agent worked: the listing then
  // runs to its own end, whoever waits.
  SharedPromise<Done> left_working;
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

// Whether a request for the kind would join this listing.
bool joinable(const std::shared_ptr<InFlight>& listing) {
  auto& listings = listings_in_flight();
  auto found = listings.find(listing->agent);
  return found != listings.end() && found->second == listing;
}

// From now on a request for the kind starts a listing of its own.
void forget(const std::shared_ptr<InFlight>& listing) {
  if (joinable(listing)) listings_in_flight().erase(listing->agent);
}

// A listing nobody waits for is given up, its agent ended, unless it was
// left to its working agent for the requests still to come: one that no
// request can join any more (start_afresh) serves nobody.
void give_up_unless_kept(const std::shared_ptr<InFlight>& listing) {
  if (listing->waiters > 0 || listing->result.is_set()) return;
  if (listing->left_working.is_set() && joinable(listing)) return;
  forget(listing);
  listing->abandoned.set(Done{});
}

Task<void> until_set(SharedFuture<Done> done) { co_await done.wait(); }

// Completes at the request's own deadline once its listing has been left to
// its working agent.
Task<void> left_past_deadline(SharedFuture<Done> left_working, std::chrono::steady_clock::time_point due) {
  co_await left_working.wait();
  co_await sleep_until(due);
}

// Owns the listing's work: it runs on whoever waits, and ends (its agent
// ended and awaited) when the result is in, or when nobody waits any more
// before it was left to its working agent.
Task<void> run_listing(std::shared_ptr<InFlight> listing) {
  ListingTimings timings;
  timings.abandoned = [abandoned = listing->abandoned.future()] { return until_set(abandoned); };
  timings.left_working = [listing] { listing->left_working.set(Done{}); };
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

void SharedListing::start_afresh(Agent agent) {
  auto& listings = listings_in_flight();
  auto found = listings.find(agent);
  if (found == listings.end()) return;
  std::shared_ptr<InFlight> listing = std::move(found->second);
  listings.erase(found);
  give_up_unless_kept(listing);
}

Task<ConversationListing> SharedListing::result(std::chrono::steady_clock::time_point asked) const {
  // The futures are this task's own: the share may be moved while it waits.
  SharedFuture<ConversationListing> result = listing_->result.future();
  SharedFuture<Done> left_working = listing_->left_working.future();
  const Agent agent = listing_->agent;
  const auto due = asked + limit_time("listing_timeout");
  auto raced = co_await (result.wait() || left_past_deadline(std::move(left_working), due));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return ConversationListing{agent, listing_timed_out()};
}

void SharedListing::leave() noexcept {
  std::shared_ptr<InFlight> listing = std::exchange(listing_, nullptr);
  if (!listing) return;
  --listing->waiters;
  give_up_unless_kept(listing);
}

}  // namespace tidewharf
