// Descriptors running out while agents start, through the real program: its
// limit of open descriptors is lowered from outside, as the system does to a
// server that holds too many, while a browser has four starts in flight, as
// many as one browser may start at once, so that the launches run out of
// pipes one after the other, each at its last pipe with the first two taken.
// Every request is answered with the launch's failure, no child is left
// unreaped, and once descriptors are free again sessions start as before.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::descriptor_exhaustion_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::FakeAgents;
using testing_support::process_ended;
using testing_support::result_of;
using testing_support::ServerProcess;

std::set<int> open_descriptors(int pid) {
  std::set<int> open;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  return open;
}

// The process's limit set so that exactly `room` more descriptors fit: a
// new descriptor takes the lowest number free below the limit.
void leave_room(int pid, std::size_t room) {
  const std::set<int> open = open_descriptors(pid);
  rlim_t limit = 0;
  std::size_t free_below = 0;
  while (free_below < room || open.contains(static_cast<int>(limit))) {
    if (!open.contains(static_cast<int>(limit))) ++free_below;
    ++limit;
  }
  rlimit lowered{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &lowered), 0);
  lowered.rlim_cur = limit;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
}

std::vector<int> children_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<int> children;
  for (int child = 0; file >> child;) children.push_back(child);
  return children;
}

// Children that have ended and that nobody has waited for.
std::size_t zombies_of(int pid) {
  std::size_t zombies = 0;
  for (int child : children_of(pid)) zombies += process_ended(child);
  return zombies;
}

TEST(DescriptorExhaustion, EveryStartIsAnsweredItsChildReapedAndTheServerRecovers) {
  FakeAgents fakes;
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  ASSERT_TRUE(result_of(browser.call("get_cwd", json::object())).is_string());
  rlimit original{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &original), 0);

  // A launch takes three pipes, two descriptors each: room for two pipes,
  // and for two and a half, so that it fails at its last pipe with two
  // taken. (Without a descriptor left for the handle on the child, its end
  // is looked for now and then instead; the platform's own tests show that.)
  // Less room would fail the sanitized server rather than the launch: it
  // checks memory through a pipe of its own, and the thread that looks for
  // an agent's program and the one that serves the browser may each want one
  // at once. The four starts are asked for at once, as one browser's starts
  // run at once (agent_starts_per_connection), and each launch that fails
  // gives its descriptors back before the next takes them.
  constexpr int kInFlight = 4;
  const std::size_t rooms[] = {4, 5};
  for (std::size_t room : rooms) {
    SCOPED_TRACE(room);
    leave_room(server.pid(), room);
    for (int i = 0; i < kInFlight; ++i) {
      const fs::path work = fakes.scratch.path / ("work-" + std::to_string(room) + "-" + std::to_string(i));
      browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    }
    for (int answered = 0; answered < kInFlight; ++answered) {
      json reply = browser.next();
      ASSERT_TRUE(reply.is_object()) << server.log();
      EXPECT_EQ(reply.value("error", json()),
                json({{"code", -32000}, {"message", "Could not launch the agent process.: Too many open files"}}))
          << reply.dump();
    }
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  }
  // No child was left behind by a failed launch, not even one to collect.
  EXPECT_TRUE(eventually([&] { return children_of(server.pid()).empty(); })) << zombies_of(server.pid());

  // With descriptors to spare, the next start goes as any other.
  const fs::path after = fakes.scratch.path / "after";
  json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", after.string()}});
  EXPECT_TRUE(result_of(reply).value("session_id", "").starts_with("codex/")) << reply.dump();
  ASSERT_TRUE(fakes.start_in(after).is_object());
  EXPECT_EQ(children_of(server.pid()), std::vector<int>{fakes.start_in(after)["pid"].get<int>()});
}

}  // namespace
}  // namespace tidewharf::descriptor_exhaustion_test
