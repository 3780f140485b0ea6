// The order in which a browser learns of a session through its outbox:
// whatever the browser does meanwhile (subscribing again, leaving and coming
// back, asking about a session it does not follow, reading slowly), the reply
// to a request of its reaches it only after the patches, or a whole document,
// that hold the request's effect; and a browser that follows the session sees
// its document go only forward.

#include "session/session_outbox.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/apply_patch.hpp"
#include "json_patch/patch_operation.hpp"
#include "runtime/limits.hpp"
#include "session/publish_patch.hpp"
#include "session_fixture.hpp"
#include "support/patch_operations.hpp"
#include "support/run_async.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::session_outbox_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::run_async;

// Small enough that a round costs little, large enough that documents and
// some patches are written on the blocking pool.
constexpr std::string_view kLimits = "long_text_bytes=4KiB,outgoing_bytes=64KiB";

// The session's title counts its patches ("v12"), so that a browser can tell
// from what it holds which of them it holds.
long version_of(const json& document) {
  if (!document.is_object()) return -1;
  const std::string title = document.value("title", "");
  return title.starts_with("v") ? std::stol(title.substr(1, title.find('|') - 1)) : -1;
}

// A browser as the page is: it follows the session from the moment it asks
// to (the reply to its subscription comes first), stops following it when it
// asks to leave, keeps a copy of the document from what it is sent, and
// checks each reply against that copy.
struct Page {
  Browser browser = Browser::open();
  bool following = false;
  json document;  // null until a whole document came since it began to follow
  std::map<std::string, long> needs;  // by request: the patch its effect is in
  std::size_t replies = 0;
  std::vector<std::string> faults;

  // What the page sends before the server acts on its request: it follows
  // the session, or no longer does.
  void follow(bool on) {
    browser.connection.send_requested(json{{"following", on}}.dump());
  }

  void take(const std::string& text) {
    const json message = json::parse(text);
    if (message.contains("following")) {
      if (!message["following"].get<bool>() || !following) document = nullptr;
      following = message["following"].get<bool>();
      return;
    }
    if (message.contains("id")) {
      ++replies;
      const std::string id = message["id"];
      if (following && version_of(document) < needs[id]) {
        faults.push_back("the reply to " + id + " came holding v" + std::to_string(version_of(document)) +
                         " of the v" + std::to_string(needs[id]) + " it follows");
      }
      return;
    }
    // Texts of other sessions, or of one it no longer follows, are not its.
    if (message.value("method", "") != "session.patch" || !following) return;
    const json& patch = message["params"]["patch"];
    if (patch.size() == 1 && patch[0]["path"] == "") {
      const long version = version_of(patch[0]["value"]);
      if (version < version_of(document)) {
        faults.push_back("a whole document of v" + std::to_string(version) + " came after v" +
                         std::to_string(version_of(document)));
      }
      document = patch[0]["value"];
      return;
    }
    auto operations = testing_support::operations_from(patch);
    if (document.is_null() || !operations || !apply_patch(document, *operations).ok()) {
      faults.push_back("a patch came that does not apply: " + patch.dump().substr(0, 80));
    }
  }

  // Reads what waits for it; true when there was anything.
  bool read() {
    bool any = false;
    while (auto text = browser.inbox.try_receive()) {
      take(**text);
      any = true;
    }
    return any;
  }
};

enum class Step {
  // The session publishes a patch long enough to be written on the pool.
  large,
  // The page asks: the session publishes a patch, then the reply follows.
  ask,
  subscribe,
  leave,
  // The page stops reading with more than half its bound waiting, so that a
  // whole document waits for its turn.
  fill,
  // Every page reads what waits for it.
  read,
  // Another page subscribes, and its document may be shared.
  newcomer,
  // Every text being written on the pool is written and handed on.
  settle,
};

struct Case {
  const char* name;
  std::vector<Step> round;
};

// Runs `round` over and over against one session and its pages, then lets
// everything out, and returns what the pages found wrong.
std::vector<std::string> run_rounds(const std::vector<Step>& round, int rounds) {
  std::vector<std::string> faults;
  run_async([&]() -> Task<void> {
    auto session = share_session(testing_support::new_session(Agent::Codex));
    long version = 0;
    int asked = 0;
    auto publish = [&](std::size_t padding) {
      std::string title = "v" + std::to_string(++version);
      if (padding > 0) title += "|" + std::string(padding, 'x');
      EXPECT_TRUE(publish_patch(*session, {replace_op("/title", std::move(title))}).ok());
    };
    publish(0);
    std::vector<std::unique_ptr<Page>> pages;
    pages.push_back(std::make_unique<Page>());
    Page& page = *pages.front();
    page.follow(true);
    add_subscriber(*session, page.browser.connection);
    for (int count = 0; count < rounds; ++count) {
      for (Step step : round) {
        switch (step) {
          case Step::large:
            publish(limit_bytes("long_text_bytes"));
            break;
          case Step::ask: {
            publish(0);
            const std::string id = "ask " + std::to_string(++asked);
            page.needs[id] = version;
            session->outbox->deliver_reply(std::make_shared<const std::string>(json{{"id", id}}.dump()),
                                           page.browser.connection);
            break;
          }
          case Step::subscribe:
            page.follow(true);
            add_subscriber(*session, page.browser.connection);
            break;
          case Step::leave:
            page.follow(false);
            remove_subscriber(*session, page.browser.connection);
            break;
          case Step::fill:
            page.browser.connection.send(
                json{{"method", "elsewhere"}, {"params", std::string(limit_bytes("outgoing_bytes") / 2, 'f')}}.dump());
            break;
          case Step::read:
            for (auto& each : pages) each->read();
            break;
          case Step::newcomer:
            pages.push_back(std::make_unique<Page>());
            pages.back()->follow(true);
            add_subscriber(*session, pages.back()->browser.connection);
            break;
          case Step::settle:
            co_await session->outbox->sent();
            break;
        }
      }
    }
    // Reading makes room for the documents that waited, which may be
    // written on the pool in turn.
    for (bool any = true; any;) {
      co_await session->outbox->sent();
      any = false;
      for (auto& each : pages) any = each->read() || any;
    }
    EXPECT_EQ(page.replies, static_cast<std::size_t>(asked));
    for (auto& each : pages) {
      faults.insert(faults.end(), each->faults.begin(), each->faults.end());
      if (each->following) {
        EXPECT_EQ(each->document, session->document);
      }
    }
  });
  return faults;
}

TEST(SessionOutbox, NoReplyComesBeforeWhatHoldsItsEffect) {
  testing_support::ScopedLimits limits(kLimits);
  using enum Step;
  const std::vector<Case> cases = {
      {"asks while patches are written, and subscribes again", {large, ask, large, subscribe, large, settle, read}},
      {"asks, and subscribes again with no room", {large, ask, fill, subscribe, settle, read}},
      {"asks, leaves and comes back", {large, ask, leave, subscribe, settle, read}},
      {"asks, leaves and comes back with no room", {large, ask, leave, fill, subscribe, settle, read}},
      {"asks without following, then subscribes with no room",
       {leave, settle, read, large, ask, fill, subscribe, settle, read}},
      {"asks while its document waits, leaves and comes back",
       {fill, subscribe, large, ask, leave, subscribe, settle, read}},
      {"asks, leaves, and comes back to a newcomer's document", {large, ask, leave, newcomer, subscribe, settle, read}},
      {"asks, leaves, and comes back with no room while a newcomer's document is written",
       {large, ask, leave, newcomer, fill, subscribe, settle, read}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<std::string> faults = run_rounds(test.round, 10);
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
  }
}

}  // namespace
}  // namespace tidewharf::session_outbox_test
