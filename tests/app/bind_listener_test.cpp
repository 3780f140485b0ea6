/*
 * Binds real loopback listeners in one coroutine, the second reusing the port the first still
 * holds, and checks that bind and lookup failures share a message and carry a cause.
 */
#include <gtest/gtest.h>

#include "app/bind_listener.hpp"
#include "support/run_async.hpp"

namespace tidewharf::bind_listener_test {
namespace {

TEST(BindListener, ResolvesNamesAndReportsFailures) {
  testing_support::run_async([]() -> Task<void> {
    auto by_name = co_await bind_listener("localhost", 0);
    // ASSERT macros expand to a plain return, which a coroutine may not contain.
    if (!by_name) {
      ADD_FAILURE() << by_name.error().display();
      co_return;
    }
    EXPECT_TRUE(by_name->local_endpoint().address().is_loopback());
    EXPECT_NE(by_name->local_endpoint().port(), 0);

    // The same port again: the one candidate fails with the system's error.
    const auto port = by_name->local_endpoint().port();
    const auto address = by_name->local_endpoint().address().to_string();
    auto taken = co_await bind_listener(address, port);
    EXPECT_FALSE(taken);
    if (taken) co_return;
    EXPECT_EQ(taken.error().message(), "Could not bind the listen address.");
    EXPECT_NE(taken.error().cause(), nullptr);

    // The .invalid domain is reserved and never resolves.
    auto unknown = co_await bind_listener("no-such-host.invalid", 0);
    EXPECT_FALSE(unknown);
    if (unknown) co_return;
    EXPECT_EQ(unknown.error().message(), "Could not bind the listen address.");
    EXPECT_NE(unknown.error().cause(), nullptr);
  });
}

}  // namespace
}  // namespace tidewharf::bind_listener_test
