// Loading a Codex conversation piece by piece: history pages, child-thread
// pages, child reads and resumes, turn states and the local images of user
// messages, each reply applied to a session whose fake agent reads the
// follow-up requests and answers none.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_config/handle_agent_reply.hpp"
#include "agent_messages/message_images.hpp"
#include "runtime/base64.hpp"
#include "session/session_fixture.hpp"
#include "session/thread.hpp"

namespace tidewharf::codex_loading_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Feeds answers from Codex into a session and checks what the document then shows and which
// requests follow. The reply helper registers an operation under one fixed id and passes the
// outcome to handle_agent_reply; the tests then read session.document, message_turns and
// pending_operations. Where an answer leads to a further request, the session runs under
// with_silent_agent, so the request stays pending and can be inspected or fed back as the next
// operation. A session without an agent serves where nothing is to be sent, or where the failure
// to send is the point. Follow-ups pile up between steps, so the tests clear them before looking
// again.
constexpr std::uint64_t kOperation = 0x8000000000000001ULL;

// The operation has to be pending before its answer is handled, because the id is all that links
// the two. emplace leaves an entry that already has this id in place, so a test whose earlier
// reply left kOperation pending must clear the map first, or the old operation is answered instead
// of the new one.
Result<void> reply(Session& session, PendingOperation operation, Result<json> outcome) {
  session.pending_operations.emplace(kOperation, std::move(operation));
  return handle_agent_reply(session, kOperation, std::move(outcome));
}

// The operations of one kind that wait for Codex's answer.
template <class Kind>
std::vector<Kind> pending_of(const Session& session) {
  // Holds copies, so a test can clear pending_operations and still use, or move from, what it
  // found. The order is that of the map, not necessarily that in which the requests were made.
  std::vector<Kind> found;
  for (const auto& [id, operation] : session.pending_operations) {
    if (const auto* kind = std::get_if<Kind>(&operation)) found.push_back(*kind);
  }
  return found;
}

// Message and turn share the number: agent_entry(50) is message m50 in turn t50. With one message
// per turn, a wrong turn mapping shows up at once.
json agent_entry(int index) {
  const std::string id = "m" + std::to_string(index);
  return {{"turnId", "t" + std::to_string(index)},
          {"item", {{"id", id}, {"type", "agentMessage"}, {"text", "message " + std::to_string(index)}}}};
}

// Entries newest first: `newest` down to `oldest`.
json entries(int newest, int oldest) {
  // Both ends are included, so entries(149, 75) holds 75 items, m149 first. If newest is below
  // oldest the result is an empty array, not null.
  json data = json::array();
  for (int index = newest; index >= oldest; --index) data.push_back(agent_entry(index));
  return data;
}

// Keeps the order of the document, so comparing the result checks the order of the messages as
// well as which ones are there.
std::vector<std::string> message_ids(const json& thread) {
  std::vector<std::string> ids;
  for (const json& message : thread["messages"]) ids.push_back(message["id"]);
  return ids;
}

// Takes the oldest number first, the reverse of entries, because the document shows messages
// oldest first while Codex pages run newest first.
std::vector<std::string> ids_from(int oldest, int newest) {
  std::vector<std::string> ids;
  for (int index = oldest; index <= newest; ++index) ids.push_back("m" + std::to_string(index));
  return ids;
}

TEST(CodexHistory, PagesStopAtTheNewestHundredAndAskForTheSavedTurn) {
  // The body is a coroutine, where the plain return inside gtest's ASSERT macros does not compile.
  // Checks here are therefore EXPECTs, with an if or a co_return guarding whatever would be
  // invalid after a failure.
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // First of two pages of 75: the next page is asked for with what was
    // gathered, and nothing shows yet.
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    // Drops whatever has reached the browser so far, so that the next drain shows only what the
    // history page published.
    browser.drain();
    EXPECT_TRUE(reply(*session, pending::HistoryPage{"main", {}, std::nullopt}, json{{"data", entries(149, 75)}, {"nextCursor", "c1"}}).ok());
    auto next = pending_of<pending::HistoryPage>(*session);
    EXPECT_TRUE(browser.drain().empty());
    // The code below indexes next[0] and moves from it, so going on with an empty vector would be
    // undefined behaviour.
    if (next.size() != 1u) {
      ADD_FAILURE() << "no next page";
      co_return;
    }
    EXPECT_EQ(next[0].cursor, "c1");
    // The gathered items travel inside the next operation and not in the document, which is why an
    // unfinished load is invisible to browsers.
    EXPECT_EQ(next[0].items.size(), 75u);
    // Removes the first follow-up; otherwise the check below that no further page is asked for
    // would find this one.
    session->pending_operations.clear();

    // The second stops after 25 of its 75: the newest hundred, oldest first.
    EXPECT_TRUE(reply(*session, std::move(next[0]), json{{"data", entries(74, 0)}, {"nextCursor", "c2"}}).ok());
    // 75 items came with the first page, so 25 places are left: m74 down to m50. The cursor c2 is
    // not followed, as the hundred are complete.
    EXPECT_EQ(message_ids(main_thread(*session)), ids_from(50, 149));
    EXPECT_TRUE(pending_of<pending::HistoryPage>(*session).empty());
    // The turn map covers just the messages that are shown: m50 is the oldest one kept, m49 the
    // first one dropped.
    EXPECT_EQ(session->message_turns.at({"main", "m50"}), "t50");
    EXPECT_FALSE(session->message_turns.contains({"main", "m49"}));
    // The state of the newest turn is asked for.
    auto saved = pending_of<pending::SavedTurnStatus>(*session);
    // One request for the whole load, naming the turn of the newest message, m149.
    EXPECT_EQ(saved.size(), 1u);
    if (!saved.empty()) {
      EXPECT_EQ(saved[0].turn_id, "t149");
    }
  });
}

TEST(CodexHistory, AHugeHistoryIsReadNoFurtherThanTheBudget) {
  // No agent runs here, so a follow-up request could not be sent. The load has to finish from this
  // one page.
  Session session = new_session(Agent::Codex);
  session.document["threads"]["child"] = build_thread(std::string("main"), std::string("helper"));
  // Set by hand to the state of a child whose history is still on its way, so that the end of
  // loading can be seen as a change.
  session.document["threads"]["child"]["is_loading"] = true;
  // Ten thousand saved items in one page; everything past the newest hundred
  // is malformed, and would fail the load if it were read.
  json data = entries(9999, 9900);
  // These items have an id but no turnId and no type. A missing turnId alone makes a page fail, so
  // success below shows that reading stopped after the hundredth item.
  for (int index = 9899; index >= 0; --index) data.push_back({{"item", {{"id", "bad" + std::to_string(index)}}}});
  ASSERT_TRUE(reply(session, pending::HistoryPage{"child", {}, std::nullopt}, json{{"data", data}, {"nextCursor", "more"}}).ok());
  EXPECT_EQ(message_ids(session.document["threads"]["child"]), ids_from(9900, 9999));
  EXPECT_EQ(session.document["threads"]["child"]["is_loading"], false);
  // Full: the cursor to the rest is not followed.
  EXPECT_TRUE(session.pending_operations.empty());
  // One entry per shown message; the 9900 unread items leave nothing behind.
  EXPECT_EQ(session.message_turns.size(), 100u);
}

TEST(CodexHistory, MalformedOrLoopingPagesPublishNothing) {
  // The cases are a data field that is no array, an item without turnId, and a page whose
  // nextCursor equals the c1 it was asked for with. The last would make the load request the same
  // page for ever, although its items are well formed.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"data", "none"}}, "Codex did not return a history page."},
      {json{{"data", {{{"item", {{"id", "x"}, {"type", "agentMessage"}, {"text", ""}}}}}}}, "A Codex history item has no turn ID."},
      {json{{"data", entries(3, 2)}, {"nextCursor", "c1"}}, "Codex repeated the history page cursor."},
  };
  for (const auto& [page, sentence] : cases) {
    SCOPED_TRACE(sentence);
    // Each case gets a fresh session, so nothing an earlier failure left behind can decide the
    // next one.
    Session session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    Browser browser = Browser::open();
    add_subscriber(session, browser.connection);
    browser.drain();
    // The main thread's failure is the whole load's failure, reported by the caller.
    auto handled = reply(session, pending::HistoryPage{"main", {agent_entry(5)}, "c1"}, page);
    // Message m5, gathered from an earlier page, is part of the operation. After the failure it
    // must not show either: a load publishes everything or nothing.
    ASSERT_FALSE(handled.ok());
    EXPECT_EQ(handled.error().message(), sentence);
    EXPECT_TRUE(main_thread(session)["messages"].empty());
    EXPECT_TRUE(browser.drain().empty());
  }
}

TEST(CodexHistory, ShownMessagesKeepTheirFormAndLiveOnesFollow) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    json& thread = session->document["threads"]["main"];
    // u1 arrived live with its image loaded already; live1 is not in the history.
    thread["messages"] = json::array({
        {{"id", "u1"}, {"role", "user"}, {"type", "text"}, {"text", "look"}, {"images", {{{"name", "a.png"}, {"src", png}}}}},
        {{"id", "live1"}, {"role", "assistant"}, {"type", "text"}, {"text", "live"}, {"images", json::array()}},
    });
    // A leftover entry for a message that is neither in the document nor in the coming history;
    // publishing the history has to drop it.
    session->message_turns[{"main", "gone"}] = "t0";
    // Builds a saved user message in turn t1 with a text and one local image. The history holds
    // just the image's path, never its bytes.
    auto user = [](const std::string& id, const std::string& path) {
      return json{{"turnId", "t1"},
                  {"item", {{"id", id}, {"type", "userMessage"}, {"content", {{{"type", "text"}, {"text", "look"}}, {{"type", "localImage"}, {"path", path}}}}}}};
    };
    json data = json::array({agent_entry(2), user("u1", "/pictures/a.png"), user("u0", "/pictures/b.png")});
    EXPECT_TRUE(reply(*session, pending::HistoryPage{"main", {}, std::nullopt}, json{{"data", data}}).ok());
    const json& messages = main_thread(*session)["messages"];
    // The history comes first, turned round from m2, u1, u0 to oldest first. Messages it does not
    // know, here live1, follow in their place at the end.
    EXPECT_EQ(message_ids(main_thread(*session)), (std::vector<std::string>{"u0", "u1", "m2", "live1"}));
    // The shown form of u1 wins over the saved one. Rebuilding it from the history would blank an
    // image that had already been loaded.
    EXPECT_EQ(messages[1]["images"][0]["src"], png);
    // The name is the last part of the path, and src stays empty until the read is answered.
    EXPECT_EQ(messages[0]["images"][0], json({{"name", "b.png"}, {"src", ""}}));
    EXPECT_FALSE(session->message_turns.contains({"main", "gone"}));
    EXPECT_EQ(session->message_turns.at({"main", "u0"}), "t1");
    // Only the newly shown message has its image read.
    auto reads = pending_of<pending::ReadImage>(*session);
    // u1 has its image already, so a second read would be wasted; u0 is the one with an empty src.
    EXPECT_EQ(reads.size(), 1u);
    if (!reads.empty()) {
      EXPECT_EQ(reads[0].thread_id, "main");
      EXPECT_EQ(reads[0].message_id, "u0");
      EXPECT_EQ(reads[0].image_index, 0u);
    }
    co_return;
  });
}

TEST(CodexLocalImages, EachLocalImageIsReadAtItsPlaceAmongTheImages) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // The index counts places among the message's images, not entries of content. The first image
    // takes 0, a.png 1, the text none and b.png 2. The three entries between b.png and c.png take
    // one place together, so c.png lands at 4.
    const json content = json::parse(R"([
      {"type": "image", "url": "data:image/png;base64,iVBORw0KGgo="},
      {"type": "localImage", "path": "/pictures/a.png"},
      {"type": "text", "text": "compare"},
      {"type": "localImage", "path": "/pictures/b.png"},
      {"type": "image", "fileId": "f1", "url": "data:image/png;base64,iVBORw0KGgo="},
      {"type": "image", "url": "https://example.com/c.png"},
      {"type": "localImage"},
      {"type": "localImage", "path": "/pictures/c.png"}
    ])");
    const json item = {{"id", "u1"}, {"type", "userMessage"}, {"content", content}};
    EXPECT_TRUE(load_message_images(*session, "main", item).ok());
    std::vector<std::pair<std::string, std::size_t>> reads;
    for (const auto& read : pending_of<pending::ReadImage>(*session)) reads.emplace_back(read.message_id, read.image_index);
    // Sorted because the order of pending operations is no part of what is promised; only the set
    // of places matters.
    std::sort(reads.begin(), reads.end());
    EXPECT_EQ(reads, (std::vector<std::pair<std::string, std::size_t>>{{"u1", 1}, {"u1", 2}, {"u1", 4}}));

    // Items that name no message, or are no user message, read nothing.
    session->pending_operations.clear();
    // Three variants that must be passed over with success: no id to attach an image to, a type
    // other than userMessage although the content has local images, and an item that is null.
    json unnamed = item;
    unnamed.erase("id");
    json answer = item;
    answer["type"] = "agentMessage";
    for (const json& other : {unnamed, answer, json(nullptr)}) EXPECT_TRUE(load_message_images(*session, "main", other).ok());
    EXPECT_TRUE(session->pending_operations.empty());
    co_return;
  });

  // Without the agent the first request's failure is the outcome.
  Session session = new_session(Agent::Codex);
  auto loaded = load_message_images(session, "main", {{"id", "u1"}, {"type", "userMessage"}, {"content", {{{"type", "localImage"}, {"path", "/a.png"}}}}});
  // The failure to send reaches the caller, unlike a failed answer to a read that was sent, which
  // is passed over.
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "The agent process is not running.");
}

TEST(CodexLocalImages, ReadImagesFillTheirPlaceOrAreSkipped) {
  // These are the eight bytes of the PNG signature, enough for the data to count as an image. The
  // length is given explicitly so that the string holds exactly these bytes.
  const std::string bytes = encode_base64(std::string("\x89PNG\r\n\x1a\n", 8));
  const std::string url = "data:image/png;base64," + bytes;
  // The operation says which image was asked for, and outcome is either Codex's answer or the
  // error that came in its place.
  struct Case {
    std::string name;
    pending::ReadImage image;
    Result<json> outcome;
    json images;  // the message's images afterwards
  };
  // Both places start with an empty src. Filling the second must leave the first as it is, and
  // every skipped case must leave the pair unchanged.
  const json two = json::parse(R"([{"name": "a.png", "src": ""}, {"name": "b.png", "src": ""}])");
  const std::vector<Case> cases = {
      {"filled", {"main", "u1", 1}, json{{"dataBase64", bytes}}, json::array({two[0], {{"name", "b.png"}, {"src", url}}})},
      {"a place that is no longer there", {"main", "u1", 5}, json{{"dataBase64", bytes}}, two},
      {"a message that is gone", {"main", "u9", 0}, json{{"dataBase64", bytes}}, two},
      {"bytes that are no image", {"main", "u1", 0}, json{{"dataBase64", encode_base64("hello")}}, two},
      {"no data", {"main", "u1", 0}, json::object(), two},
      {"a failed read", {"main", "u1", 0}, Error("No such file."), two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    session.document["threads"]["main"]["messages"] =
        json::array({{{"id", "u1"}, {"role", "user"}, {"type", "text"}, {"text", nullptr}, {"images", two}}});
    // Even a failed or useless read is handled with success. A missing picture must not end the
    // session or put an error on the thread.
    ASSERT_TRUE(reply(session, c.image, c.outcome).ok());
    EXPECT_EQ(main_thread(session)["messages"][0]["images"], c.images);
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
    EXPECT_TRUE(main_thread(session)["error"].is_null());
  }
}

// Every child hangs under main; the status alone decides below whether it is added.
json child(const std::string& id, const std::string& status) {
  return {{"id", id}, {"parentThreadId", "main"}, {"status", {{"type", status}}}};
}

TEST(CodexChildLoading, ListedChildrenAreAddedAndLoadedPageByPage) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // One child per status: idle and active ones are added, while notLoaded and shutdown ones are
    // passed over without failing the page.
    json page = {{"data", {child("c1", "idle"), child("c2", "notLoaded"), child("c3", "active"), child("c4", "shutdown")}},
                 {"nextCursor", "p2"}};
    EXPECT_TRUE(reply(*session, pending::ChildThreadPage{}, page).ok());
    const json& threads = session->document["threads"];
    EXPECT_TRUE(threads.contains("c1"));
    EXPECT_FALSE(threads.contains("c2"));
    EXPECT_EQ(threads["c3"]["is_active"], true);
    EXPECT_FALSE(threads.contains("c4"));
    // One resume for each added child, c1 and c3. They go out together with the request for page
    // p2, not after the last page.
    EXPECT_EQ(pending_of<pending::ResumeThread>(*session).size(), 2u);
    auto next = pending_of<pending::ChildThreadPage>(*session);
    EXPECT_EQ(next.size(), 1u);
    if (!next.empty()) {
      EXPECT_EQ(next[0].cursor, "p2");
    }

    // A page that names its own cursor as the next would loop for ever.
    auto looping = reply(*session, pending::ChildThreadPage{"p2"}, json{{"data", json::array()}, {"nextCursor", "p2"}});
    EXPECT_FALSE(looping.ok());
    if (!looping.ok()) {
      EXPECT_EQ(looping.error().message(), "Codex repeated the child-list page cursor.");
    }
    co_return;
  });
}

TEST(CodexChildLoading, ReadResumeAndTurnStatusLeadToTheHistory) {
  with_silent_agent(Agent::Codex, [](std::shared_ptr<Session> session) -> Task<void> {
    // Read: another thread's metadata is refused, an unloaded one adds nothing.
    auto other = reply(*session, pending::ReadThread{"c1"}, json{{"thread", child("c2", "idle")}});
    // The operation asked for c1 and the answer describes c2. Accepting it would attach one
    // child's data to another.
    EXPECT_FALSE(other.ok());
    if (!other.ok()) {
      EXPECT_EQ(other.error().message(), "Codex returned metadata for a different child thread.");
    }
    session->pending_operations.clear();
    EXPECT_TRUE(reply(*session, pending::ReadThread{"c1"}, json{{"thread", child("c1", "notLoaded")}}).ok());
    EXPECT_FALSE(session->document["threads"].contains("c1"));
    EXPECT_TRUE(reply(*session, pending::ReadThread{"c1"}, json{{"thread", child("c1", "idle")}}).ok());
    // Metadata alone does not end the loading; the thread stays marked until its history has
    // arrived.
    EXPECT_EQ(session->document["threads"]["c1"]["is_loading"], true);
    EXPECT_EQ(pending_of<pending::ResumeThread>(*session).size(), 1u);
    session->pending_operations.clear();

    // Resume: the child's settings, its speed only when Codex names a tier.
    const std::vector<std::pair<json, json>> tiers = {{json(), nullptr}, {"flex", false}, {"priority", true}, {"fast", true}};
    // The first tier is null and stands for an answer without serviceTier, which leaves fast null,
    // meaning unknown. A named tier gives a definite value: flex false, priority and fast true.
    for (const auto& [tier, fast] : tiers) {
      json resumed = {{"thread", {{"id", "c1"}, {"cwd", "/repo"}}}, {"model", "gpt-5"}};
      if (!tier.is_null()) resumed["serviceTier"] = tier;
      EXPECT_TRUE(reply(*session, pending::ResumeThread{"c1"}, resumed).ok());
      const json& thread = session->document["threads"]["c1"];
      EXPECT_EQ(thread["fast"], fast) << tier;
      EXPECT_EQ(thread["cwd"], "/repo");
      EXPECT_EQ(thread["model"], "gpt-5");
      // The answer has no reasoningEffort, so the effort is null rather than a guess.
      EXPECT_TRUE(thread["effort"].is_null());
    }
    // The loop never clears the map, so the four resumes leave four status requests, one each.
    EXPECT_EQ(pending_of<pending::ChildTurnStatus>(*session).size(), tiers.size());
    session->pending_operations.clear();
    // Settings of another type than the document gives them are left out.
    json odd = {{"thread", {{"id", "c1"}, {"cwd", 7}}}, {"model", {{"id", "gpt-5"}}}, {"reasoningEffort", {"high"}}};
    EXPECT_TRUE(reply(*session, pending::ResumeThread{"c1"}, odd).ok());
    // cwd is a number, model an object and the effort an array. Each becomes null, replacing the
    // /repo and gpt-5 of the earlier resumes, and the resume still succeeds.
    for (const char* key : {"cwd", "model", "effort"}) {
      EXPECT_EQ(session->document["threads"]["c1"][key], nullptr) << key;
    }
    session->pending_operations.clear();

    // Turn status: a completed newest turn leaves the child idle; then its history is asked for.
    EXPECT_TRUE(reply(*session, pending::ChildTurnStatus{"c1"}, json{{"data", {{{"id", "t1"}, {"status", "completed"}}}}}).ok());
    EXPECT_EQ(session->document["threads"]["c1"]["is_active"], false);
    // An entry without a turn says that the child is known to be idle. at would throw if there
    // were no entry at all.
    EXPECT_EQ(codex_protocol(*session).thread_turns.at("c1"), std::nullopt);
    auto history = pending_of<pending::HistoryPage>(*session);
    EXPECT_EQ(history.size(), 1u);
    if (!history.empty()) {
      EXPECT_EQ(history[0].thread_id, "c1");
    }
    // Back to no entry at all, so the next answer starts without the idle result recorded above.
    codex_protocol(*session).thread_turns.erase("c1");
    EXPECT_TRUE(reply(*session, pending::ChildTurnStatus{"c1"}, json{{"data", {{{"id", "t2"}, {"status", "inProgress"}}}}}).ok());
    EXPECT_EQ(session->document["threads"]["c1"]["is_active"], true);
    // A running turn has to be remembered by its id, which is why the nameless one below is
    // refused.
    EXPECT_EQ(codex_protocol(*session).thread_turns.at("c1"), "t2");
    auto nameless = reply(*session, pending::ChildTurnStatus{"c1"}, json{{"data", {{{"status", "inProgress"}}}}});
    EXPECT_FALSE(nameless.ok());
    if (!nameless.ok()) {
      EXPECT_EQ(nameless.error().message(), "Codex returned a child turn without its ID.");
    }
    co_return;
  });
}

TEST(CodexChildLoading, AChildThatFailsToLoadShowsWhyAndTheSessionGoesOn) {
  Session session = new_session(Agent::Codex);
  session.agent_state = agent_state::Idle{};
  session.document["threads"]["c1"] = build_thread(std::string("main"), std::string("helper"));
  session.document["threads"]["c1"]["is_loading"] = true;
  // A child's failed load counts as handled: the reason goes on the child's own thread and loading
  // ends. For the main thread a bad page is returned as a failure instead.
  ASSERT_TRUE(reply(session, pending::HistoryPage{"c1", {}, std::nullopt}, Error("No such thread.")).ok());
  EXPECT_EQ(session.document["threads"]["c1"]["error"], "No such thread.");
  EXPECT_EQ(session.document["threads"]["c1"]["is_loading"], false);
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
  // Its history loading later clears the error it caused.
  ASSERT_TRUE(reply(session, pending::HistoryPage{"c1", {}, std::nullopt}, json{{"data", entries(1, 0)}}).ok());
  EXPECT_TRUE(session.document["threads"]["c1"]["error"].is_null());
  EXPECT_FALSE(codex_protocol(session).thread_texts.contains("c1"));
}

TEST(CodexSavedTurn, TheNewestTurnsStateShowsOnTheMainThread) {
  // When failure is set, the loop leaves after checking the sentence, so incomplete and error are
  // not compared in those rows.
  struct Case {
    json turn;
    bool incomplete;
    json error;  // the main thread's error afterwards
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {{{"id", "t1"}, {"status", "completed"}}, false, nullptr, std::nullopt},
      {{{"id", "t1"}, {"status", "interrupted"}}, true, nullptr, std::nullopt},
      {{{"id", "t1"}, {"status", "inProgress"}}, true, nullptr, std::nullopt},
      {{{"id", "t1"}, {"status", "failed"}, {"error", {{"message", "Rate limit reached."}}}}, true, "Rate limit reached.", std::nullopt},
      {{{"id", "t1"}, {"status", "failed"}}, true, "The agent failed to complete its work.", std::nullopt},
      {{{"id", "t1"}, {"status", "paused"}}, true, nullptr, "Codex returned an unknown turn status."},
      {{{"id", "t1"}}, true, nullptr, "Codex returned a turn without a status."},
      // Not the newest turn any more: nothing to say.
      {{{"id", "t0"}, {"status", "completed"}}, true, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turn.dump());
    Session session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    // Starts as true, so the completed turn has to clear it. An answer about another turn must
    // leave it as it is.
    session.last_turn_incomplete = true;
    session.document["threads"]["main"]["messages"] =
        json::array({{{"id", "m1"}, {"role", "assistant"}, {"type", "text"}, {"text", "hi"}, {"images", json::array()}}});
    // Makes t1 the turn of the newest message. The answer naming t0 no longer matches it and is
    // ignored, although its status is completed.
    session.message_turns[{"main", "m1"}] = "t1";
    auto handled = reply(session, pending::SavedTurnStatus{"t1"}, json{{"data", {c.turn}}});
    if (c.failure) {
      ASSERT_FALSE(handled.ok());
      EXPECT_EQ(handled.error().message(), *c.failure);
      continue;
    }
    ASSERT_TRUE(handled.ok()) << handled.error().display();
    EXPECT_EQ(session.last_turn_incomplete, c.incomplete);
    EXPECT_EQ(main_thread(session)["error"], c.error);
  }
}

}  // namespace
}  // namespace tidewharf::codex_loading_test
