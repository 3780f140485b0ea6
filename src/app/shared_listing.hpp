#pragma once
// SharedListing: one request's share of an agent kind's listing of saved
// conversations. At most one listing per kind is in flight: a request that
// comes while one runs waits for that one's result rather than starting
// another agent, so a burst of requests costs one agent process per kind,
// not one per request. A listing that every waiting request has left (their
// browsers went) is given up, and its agent ended.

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

  // The listing's result. Cancellable.
  Task<ConversationListing> result() const;

  // Requests for `agent` from now on start a listing of their own: the saved
  // conversations changed (one was deleted), and the listing in flight may
  // have read them before. Who shares that one keeps its share.
  static void start_afresh(Agent agent);

  struct InFlight;

 private:
  void leave() noexcept;

  std::shared_ptr<InFlight> listing_;
};

}  // namespace tidewharf
