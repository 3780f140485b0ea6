// A prompt through the real server reaches the real agent, which asks our
// model API, and the answer streams into the document that the browser
// holds.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"

namespace tidewharf {
namespace {

using namespace testing_support;

TEST(RealAgentsPending, PromptStreamsTheModelsAnswerIntoTheDocument) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    Browser browser(world.port);
    OpenSession session(browser, agent, world.fresh_directory("prompt-" + agent));
    ASSERT_TRUE(session.document.is_object()) << session.session_id;

    const std::string prompt = "hello from " + agent;
    session.prompt(prompt);
    ASSERT_TRUE(session.shows("Fake answer: " + prompt)) << frames(session.seen);
    // The model was asked with the prompt.
    bool asked = false;
    for (const json& request : world.api.requests()) asked |= request["body"].dump().find(prompt) != std::string::npos;
    EXPECT_TRUE(asked);
  }
}

}  // namespace
}  // namespace tidewharf
