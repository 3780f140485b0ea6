// The real Copilot program under the session core. A browser addresses
// only Claude Code and Codex sessions, so a Copilot conversation cannot be
// opened by subscribing; the test shows that refusal through the real
// server, then drives the conversation that Copilot's own command line made
// with the server's session code, the real Copilot (through the wrapper that
// gives it our model API) as its child.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session_life/queue_message.hpp"
#include "session_life/run_session.hpp"
#include "support/run_async.hpp"
#include "support/run_program.hpp"

namespace tidewharf::copilot_test {
namespace {

using namespace testing_support;
using namespace asio::experimental::awaitable_operators;

// A subscriber's copy of the document, kept by applying what it receives.
struct Subscriber {
  QueueReceiver<SharedText> inbox;
  json document;
  std::vector<json> seen;

  // Applies what comes until `holds` is true of the document; false when the
  // main thread shows an error, the stream ends or kPatience passes first.
  template <class Holds>
  Task<bool> until(const std::string& thread, Holds holds) {
    auto reading = [&]() -> Task<bool> {
      while (!document.is_object() || !holds(document)) {
        if (document.is_object() && !document["threads"][thread]["error"].is_null()) co_return false;
        auto text = co_await inbox.receive();
        if (!text) co_return false;
        json note = json::parse(**text);
        seen.push_back(note);
        const json& patch = note["params"]["patch"];
        if (patch.is_null()) co_return false;
        if (patch.size() == 1 && patch[0]["op"] == "replace" && patch[0]["path"] == "") {
          document = patch[0]["value"];
        } else {
          apply_received(document, patch);
        }
      }
      co_return true;
    };
    auto raced = co_await (reading() || sleep_for(kPatience));
    co_return raced.index() == 0 && std::get<0>(raced);
  }
};

TEST(RealCopilot, ConversationOfTheCommandLineOpensInTheSessionCoreAndAnswers) {
  PeerWorld world;
  const fs::path work = world.fresh_directory("copilot");
  ProgramRun made = run_program("cd " + shell_quote(work.string()) + " && " +
                                shell_quote(peer_program("copilot").string()) + " -p 'hello there' </dev/null");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  // Copilot names the conversation in its closing words.
  const std::string output = made.out + made.err;
  const std::size_t at = output.find("--resume=");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string conversation = output.substr(at + 9, 36);

  // The browser cannot open it.
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  json refused = browser.call("session.subscribe", {{"session_id", "copilot/" + conversation}});
  EXPECT_EQ(refused["error"], json({{"code", -32602}, {"message", "Only Codex and Claude Code are supported."}}))
      << refused.dump();

  // The session code opens it with its history and sends it a prompt.
  bool loaded = false, history = false, answered = false;
  json document;
  std::vector<json> seen;
  run_async([&]() -> Task<void> {
    auto session = share_session(*create_session_document(Agent::Copilot, conversation));
    session->document["threads"][conversation]["cwd"] = work.string();
    auto [connection, inbox] = open_client_connection();
    Subscriber subscriber{std::move(inbox), nullptr, {}};
    add_subscriber(*session, connection);
    auto started = co_await run_session(Agent::Copilot, std::nullopt, std::weak_ptr<Session>(session));
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
    auto messages = [&](const json& d) { return d["threads"][conversation]["messages"].dump(); };
    loaded = co_await subscriber.until(conversation, [](const json& d) { return d["is_loading"] == false; });
    history = co_await subscriber.until(
        conversation, [&](const json& d) { return messages(d).find("Fake answer: hello there") != std::string::npos; });
    queue_message(*session, "and again", {});
    answered = co_await subscriber.until(
        conversation, [&](const json& d) { return messages(d).find("Fake answer: and again") != std::string::npos; });
    document = subscriber.document;
    seen = subscriber.seen;
    co_await close_session(*session).wait();
    release_shutdown_watch();
  });
  EXPECT_TRUE(loaded) << frames(seen);
  EXPECT_TRUE(history) << frames(seen);
  EXPECT_TRUE(answered) << frames(seen);
  EXPECT_EQ(document["threads"][conversation]["error"], json()) << document.dump();
}

}  // namespace
}  // namespace tidewharf::copilot_test
