// The scripted fake agent ends when its input closes, as the real agents
// do, also in the steps where it waits without reading: an agent whose
// server or test program has gone never stays behind.

#include <gtest/gtest.h>
#include <signal.h>

#include "fake_agent_harness.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf::fake_agent_end_test {
namespace {

using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using testing_support::FakeAgent;

TEST(FakeAgentEnd, EveryWaitWithoutReadingEndsWhenTheInputCloses) {
  struct Case {
    const char* name;
    json steps;
  };
  const std::vector<Case> cases = {
      {"hangs on purpose", json::array({{{"hang", true}}})},
      {"waits for a file that never comes", json::array({{{"wait_for_file", "/nonexistent/never"}}})},
      {"sleeps for an hour", json::array({{{"sleep_ms", 3600 * 1000}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    fake.script(c.steps);
    fake.run([&]() -> Task<void> {
      // Dropped at the end of the scope, the child is killed if it still runs.
      auto child = fake.spawn(ProcessProtocol::JsonRpcLines);
      EXPECT_TRUE(child.ok());
      if (!child) co_return;
      EXPECT_TRUE(co_await testing_support::until([&] { return !fake.log().empty(); }));
      child->stdin_pipe.reset();
      auto first = co_await (platform::wait_for_exit(*child) || sleep_for(testing_support::kPatience));
      EXPECT_EQ(first.index(), 0u) << "the agent still runs after its input closed";
      if (first.index() != 0) co_return;
      const auto& status = std::get<0>(first);
      EXPECT_TRUE(status.ok() && status->signal == SIGKILL);
    });
    const std::vector<json> log = fake.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["event"], "input ended") << log.back().dump();
  }
}

}  // namespace
}  // namespace tidewharf::fake_agent_end_test
