// session.subscribe through dispatch_request when the server's state refuses
// it: shutdown, a deletion in progress, a browser that has gone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/connection_list.hpp"
#include "app/deleting_sessions.hpp"
#include "app/dispatch_request.hpp"
#include "app/session_table.hpp"
#include "runtime/shutdown_watch.hpp"
#include "support/run_async.hpp"

namespace tidewharf::subscriptions_test {
namespace {

using nlohmann::json;

std::string subscribe_request(const std::string& session_id) {
  return json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session.subscribe"}, {"params", {{"session_id", session_id}}}}
      .dump();
}

json refusal(const std::string& message) {
  return {{"error", {{"code", -32000}, {"message", message}}}, {"id", 1}, {"jsonrpc", "2.0"}};
}

class SubscriptionRefusals : public testing::Test {
 protected:
  void TearDown() override {
    deleting_sessions().clear();
    session_table().clear();
  }
  template <class F>
  void run(F body) {
    testing_support::run_async([&]() -> Task<void> {
      body();
      release_shutdown_watch();
      co_return;
    });
  }
};

TEST_F(SubscriptionRefusals, DuringADeletionOfThatConversation) {
  run([] {
    auto [connection, outgoing] = open_client_connection();
    mark_deleting(Agent::Codex, "abc");
    dispatch_request(connection, subscribe_request("codex/abc"));
    auto reply = outgoing.try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(**reply), refusal("The session is being deleted."));
    EXPECT_TRUE(session_table().empty());
  });
}

TEST_F(SubscriptionRefusals, OnceShutdownHasBegun) {
  run([] {
    auto [connection, outgoing] = open_client_connection();
    shutdown_watch().send(true);
    dispatch_request(connection, subscribe_request("codex/abc"));
    auto reply = outgoing.try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(**reply), refusal("The server is shutting down."));
    EXPECT_TRUE(session_table().empty());
  });
}

TEST_F(SubscriptionRefusals, FromABrowserThatHasGoneWithoutAnswerOrSession) {
  run([] {
    auto [connection, outgoing] = open_client_connection();
    { auto gone = std::move(outgoing); }
    dispatch_request(connection, subscribe_request("codex/abc"));
    EXPECT_TRUE(session_table().empty());
  });
}

}  // namespace
}  // namespace tidewharf::subscriptions_test
