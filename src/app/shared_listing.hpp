#pragma once
// SharedListing: one request's share of an agent kind's listing of saved
// conversations. At most one listing per kind is in flight: a request that
// comes while one runs waits for that one's result rather than starting
// another agent, so a burst of requests costs one agent process per kind,
// not one per request. A listing that every waiting request has left (their
// browsers went) is given up, and its agent ended.
//
// No request waits longer than listing_timeout for its share: one whose
// listing's agent still works then is answered with the timeout, as a
// listing past its deadline is, while the listing goes on to its own end
// (see ListingTimings) whoever waits, for the requests that come meanwhile,
// as long as requests can still join it.

#include <chrono>
#include <memory>

#include "agent/agent_kind.hpp"
#include "agent/list_conversations.hpp"
#include "runtime/asio.hpp"

namespace tidewharf {

class SharedListing {
 public:
  // Joins the listing of `agent` in flight, or starts one.
  explicit SharedListing(Agent agent);
  SharedListing(SharedListing&& other) noexcept = default;
  SharedListing& operator=(SharedListing&& other) = delete;
  SharedListing(const SharedListing&) = delete;
  SharedListing& operator=(const SharedListing&) = delete;
  // Leaves the listing; the last to leave one still running gives it up.
  ~SharedListing();

  // The listing's result, or, for a request made at `asked` whose listing
  // is left to its working agent, the timeout once listing_timeout has
  // passed since `asked`. Cancellable.
  Task<ConversationListing> result(std::chrono::steady_clock::time_point asked) const;

  // Requests for `agent` from now on start a listing of their own: the saved
  // conversations changed (one was deleted), and the listing in flight may
  // have read them before. Who shares that one keeps its share; once none
  // does, it is given up, even when it was left to its working agent, since
  // no request can join it any more.
  static void start_afresh(Agent agent);

  struct InFlight;

 private:
  void leave() noexcept;

  std::shared_ptr<InFlight> listing_;
};

}  // namespace tidewharf
