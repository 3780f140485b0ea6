// The channel end to end, with the scripted fake agent as a real child.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "fake_agent_harness.hpp"
#include "runtime/json_text.hpp"
#include "runtime/limits.hpp"
#include "runtime/sleep.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::process_test {
namespace {

using nlohmann::json;
using testing_support::exit_code_of;
using testing_support::exit_reported;
using testing_support::FakeAgent;
using testing_support::Observed;

// Answers {"seen": arguments}; a "slow" method or a "can_use_tool" request
// never gets its answer (until it is aborted).
RequestHandler echo_handler() {
  // The outer lambda only starts the inner one, which is the coroutine. The arguments are passed
  // on as a parameter and so live in the coroutine's frame, not in a closure that may be gone when
  // it resumes.
  return [](json arguments) -> Task<AgentAnswer> {
    return [](json arguments) -> Task<AgentAnswer> {
      // JSON-RPC requests are told apart by "method", Claude requests by "subtype"; the field that
      // is absent falls back to "" and matches nothing.
      if (arguments.value("method", "") == "slow" || arguments.value("subtype", "") == "can_use_tool") {
        // Nobody else can reach this notifier, so the task stays suspended until it is aborted.
        // The loop keeps it waiting even if a wait should return.
        Notifier never;
        for (;;) co_await never.wait();
      }
      co_return AgentAnswer::result({{"seen", arguments}});
    }(std::move(arguments));
  };
}

// The scenario is JSON text and cannot carry bytes that are not UTF-8, so raw output travels as
// hex: a line feed, 0x0a, becomes "0a" (10 >> 4 is 0, 10 & 15 is 10). The bytes are taken as
// unsigned, because a negative char would index before the digits.
std::string to_hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// Makes a reply comparable as one string. The "ok: " in front keeps a successful reply from
// passing for an error with the same text, so a single comparison checks both success and content.
std::string error_text(const Result<json>& reply) { return reply ? "ok: " + reply->dump() : reply.error().message(); }

// Runs a test once for each protocol. The helpers write requests and raw output in the protocol at
// hand, so that a test body describes the exchange only once.
class EveryFraming : public ::testing::TestWithParam<ProcessProtocol> {
 protected:
  bool claude() const { return GetParam() == ProcessProtocol::ClaudeStream; }
  // A pattern for our request `method` with `id`, in the dialect.
  json our_request(const std::string& method, int id) const {
    // Claude ids are strings and JSON-RPC ids are numbers: id 2 is "2" here and 2 below. The
    // pattern names only the fields that matter; a message with more fields, such as "params",
    // still matches.
    if (claude()) return {{"type", "control_request"}, {"request_id", std::to_string(id)}, {"request", {{"subtype", method}}}};
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  }
  // Wraps output the way the agent would send it, without checking the body, so broken JSON can be
  // framed correctly: "not json" becomes "Content-Length: 8", an empty line and the eight bytes.
  // The two line protocols only get a line feed.
  std::string framed(const std::string& body) const {
    if (GetParam() != ProcessProtocol::JsonRpcContentLength) return body + "\n";
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

INSTANTIATE_TEST_SUITE_P(Dialects, EveryFraming,
                         ::testing::Values(ProcessProtocol::JsonRpcLines, ProcessProtocol::JsonRpcContentLength,
                                           ProcessProtocol::ClaudeStream),
                         [](const auto& info) {
                           // gtest appends this to the test's name, where it must be unique and
                           // made of letters, digits or underscores. The default branch stands for
                           // ClaudeStream, the one value left from the list above.
                           switch (info.param) {
                             case ProcessProtocol::JsonRpcLines: return std::string("Lines");
                             case ProcessProtocol::JsonRpcContentLength: return std::string("ContentLength");
                             default: return std::string("ClaudeStream");
                           }
                         });

// The scenario expects ids 1 and 2, although a request with bad arguments is made before them. Had
// the refused one used up an id, the first expectation would not match and the fake would not exit
// with 0.
TEST_P(EveryFraming, RequestIdsStartAtOneAndRepliesReachTheirWaiters) {
  FakeAgent fake;
  // Claude sends an error as plain text, JSON-RPC as an object with a code. Both must reach the
  // waiter as the same message, "Refused.".
  json refusal = claude() ? json("Refused.") : json{{"code", -32000}, {"message", "Refused."}};
  json steps = json::array({
      {{"expect", our_request("initialize", 1)}, {"result", {{"ok", 1}}}},
      {{"expect", our_request("second", 2)}, {"error", refusal}},
      {{"exit", 0}},
  });
  fake.run([&]() -> Task<void> {
    auto process = fake.start(GetParam(), steps, echo_handler());
    // Refused for its arguments: it uses no id.
    auto rejected = send_request(*process, "initialize", json(5));
    // Both requests are under way before a reply is awaited, so each reply has to be matched to
    // its own waiter by id.
    auto first = send_request(*process, "initialize", json::object());
    auto second = send_request(*process, "second", json::object());
    auto reply_1 = co_await await_reply(std::move(rejected));
    EXPECT_EQ(error_text(reply_1),
              claude() ? "The Claude Code request arguments must be an object."
                       : "The request parameters must be an object or array.");
    auto reply_2 = co_await await_reply(std::move(first));
    EXPECT_EQ(error_text(reply_2), R"(ok: {"ok":1})");
    auto refused = co_await await_reply(std::move(second));
    EXPECT_EQ(error_text(refused), "Refused.");
    co_await exit_reported(*fake.observed);
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 0u);
  });
  // Two messages, not three: the refused request never reached the agent's input.
  ASSERT_EQ(fake.received().size(), 2u);
  EXPECT_EQ(fake.received()[0].dump(), claude() ? R"({"request":{"subtype":"initialize"},"request_id":"1","type":"control_request"})"
                                                : R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{}})");
}

// One bad message must fail the two requests already waiting, turn away a later one, and be
// reported as the way the process ended, with the same text and kind throughout.
TEST_P(EveryFraming, MalformedOutputFailsEveryWaiterAndBecomesTheOutcome) {
  struct Case {
    std::string output;
    std::string text;  // the start of the error text
  };
  // Only the start of the text is given, since the JSON parser adds details of its own after it.
  // The second row is valid JSON, but an array where an object is needed.
  std::vector<Case> cases = {
      {framed("not json"), "The process wrote invalid JSON to standard output.: [json.exception.parse_error."},
      {framed("[1,2]"), "The process protocol message must be a JSON object."},
  };
  // Header errors exist only where there are headers. In the line protocols a broken line can fail
  // only by its text, so they get the one row below.
  if (GetParam() == ProcessProtocol::JsonRpcContentLength) {
    cases.push_back({"Content-Length: x\r\n\r\n", "The process sent an invalid Content-Length."});
    cases.push_back({"Content-Length: 2\r\n\r\n\xff\xfe", "stream did not contain valid UTF-8"});
  } else {
    cases.push_back({"\"\xff\"\n", "stream did not contain valid UTF-8"});
  }
  // Long enough to be checked on the blocking pool, with the same outcome.
  cases.push_back({framed("\"" + std::string(limit_bytes("long_text_bytes"), 'a') + "\xff\""), "stream did not contain valid UTF-8"});
  for (const auto& c : cases) {
    // The first failure ends the channel for good, so each case needs a new agent and a new
    // channel.
    FakeAgent fake;
    // The agent reads both requests before it writes the bad bytes, so two waiters are certain to
    // be pending. It then hangs instead of exiting, which leaves the bad output as the only cause
    // of the failure.
    json steps = json::array({{{"expect", our_request("a", 1)}},
                              {{"expect", our_request("b", 2)}},
                              {{"raw_hex", to_hex(c.output)}},
                              {{"hang", true}}});
    fake.run([&]() -> Task<void> {
      auto process = fake.start(GetParam(), steps, echo_handler());
      auto a = send_request(*process, "a", json::object());
      auto b = send_request(*process, "b", json::object());
      for (auto* waiter : {&a, &b}) {
        auto reply = co_await await_reply(std::move(*waiter));
        EXPECT_FALSE(reply.ok());
        if (reply.ok()) continue;
        EXPECT_EQ(reply.error().kind(), ErrorKind::InvalidData) << c.text;
        // rfind with position 0 looks at the start only: it gives 0 if the message begins with the
        // expected text and npos otherwise.
        EXPECT_EQ(reply.error().message().rfind(c.text, 0), 0u) << reply.error().message();
      }
      // Sent after the failure, this request is not told the original cause, only that the channel
      // is closing. The cause belongs to those who were waiting and to the exit report.
      auto reply_3 = co_await await_reply(send_request(*process, "c", json::object()));
      EXPECT_EQ(error_text(reply_3),
                "The process is closing.");
      co_await exit_reported(*fake.observed);
      // The outcome holds either an exit status or an error. Here it must be the error, although
      // the child itself also has to be ended.
      const Error* outcome = std::get_if<Error>(&fake.observed->exit->outcome);
      EXPECT_TRUE(outcome && outcome->message().rfind(c.text, 0) == 0 && outcome->kind() == ErrorKind::InvalidData)
          << c.text;
    });
  }
}

// The agent asks and the channel answers. The expectations in the scenario check the answers, so a
// wrong one shows up as an exit code other than 0.
TEST_P(EveryFraming, AgentRequestsReachTheHandlerAndAreAnsweredWithTheirIdEchoed) {
  FakeAgent fake;
  json steps = json::array();
  if (claude()) {
    steps.push_back(json::parse(R"({"send": {"type": "system", "subtype": "init"}})"));
    steps.push_back(json::parse(
        R"({"send": {"type": "control_request", "request_id": "req-1", "request": {"subtype": "hook", "n": 1}}})"));
    // For Claude the handler is given the inner "request" object, so "seen" holds just the subtype
    // and n. The request id is kept by the channel and put back into the answer.
    steps.push_back(json::parse(R"({"expect": {"type": "control_response", "response": {"subtype": "success",
        "request_id": "req-1", "response": {"seen": {"subtype": "hook", "n": 1}}}}})"));
  } else {
    steps.push_back(json::parse(R"({"send": {"jsonrpc": "2.0", "method": "note", "params": {"n": 0}}})"));
    // JSON-RPC allows a string, a number and null as an id, and the answer must carry the same
    // value in the same type. Here the handler sees the whole message, which is why "seen"
    // contains the id as well.
    for (json id : {json("abc"), json(7), json(nullptr)}) {
      json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ask"}, {"params", {{"n", 1}}}};
      json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"seen", {{"id", id}, {"method", "ask"}}}}}};
      steps.push_back({{"send", request}});
      steps.push_back({{"expect", answer}});
    }
  }
  steps.push_back({{"exit", 0}});
  fake.run([&]() -> Task<void> {
    auto process = fake.start(GetParam(), steps, echo_handler());
    co_await exit_reported(*fake.observed);
    // The fake exits with 3 on an answer it did not expect.
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 0u) << fake.observed->exit->diagnostics;
    // Only the message without an id, or Claude's "system" message, reaches the callback. The
    // requests go to the handler and must not be recorded as notifications.
    EXPECT_EQ(fake.observed->notifications.size(), 1u);
    if (fake.observed->notifications.empty()) co_return;
    EXPECT_EQ(fake.observed->notifications[0].value(claude() ? "subtype" : "method", ""), claude() ? "init" : "note");
  });
  // An id of 7 comes back as the number 7, "abc" as the string, null as null.
  if (!claude()) {
    // The search runs on the raw bytes, where 7 and "7" differ. Keys are written sorted, so
    // "jsonrpc" follows "id" and the comma belongs to the text.
    std::string written = fake.stdin_bytes();
    EXPECT_NE(written.find(R"("id":7,)"), std::string::npos);
    EXPECT_NE(written.find(R"("id":null,)"), std::string::npos);
  }
}

// The agent hangs and would not leave by itself. The test follows what terminate does to a request
// already waiting, to a request made afterwards and to the exit report.
TEST_P(EveryFraming, TerminateEndsAStubbornChildWithExitCodeOneAndItsDiagnostics) {
  FakeAgent fake;
  json steps = json::array({{{"stderr", "starting up\n"}},
                            {{"expect", our_request("ping", 1)}, {"result", json::object()}},
                            {{"hang", true}}});
  fake.run([&]() -> Task<void> {
    auto process = fake.start(GetParam(), steps, echo_handler());
    // The answered ping proves that the agent has passed its "stderr" step, so the diagnostics are
    // written before the process is ended.
    auto reply_4 = co_await await_reply(send_request(*process, "ping", json::object()));
    EXPECT_EQ(error_text(reply_4), "ok: {}");
    auto pending = send_request(*process, "never", json::object());
    auto cleanup = terminate(*process);
    // A second call joins the clean-up already under way instead of starting another, so several
    // owners may call terminate without agreeing on who does.
    EXPECT_TRUE(terminate(*process).same_as(cleanup));
    // The two errors differ on purpose of the caller: Interrupted means the request may have been
    // sent and lost its reply, while BrokenPipe, for the late one, means it came after the channel
    // had begun to close.
    auto interrupted = co_await await_reply(std::move(pending));
    EXPECT_EQ(error_text(interrupted), "The process is terminating.");
    EXPECT_FALSE(interrupted.ok() || interrupted.error().kind() != ErrorKind::Interrupted);
    auto late = co_await await_reply(send_request(*process, "late", json::object()));
    EXPECT_FALSE(late.ok() || late.error().kind() != ErrorKind::BrokenPipe);
    EXPECT_EQ(error_text(late), "The process is closing.");
    co_await cleanup.wait();
    // Waiting for the clean-up is enough: the exit report has been delivered by the time it is
    // done.
    EXPECT_TRUE(fake.observed->exit.has_value());
    if (!fake.observed->exit) co_return;
    // exit_code_of gives a code only if no signal is recorded. A forced end must therefore be
    // reported as a plain exit with code 1.
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 1u);
    EXPECT_EQ(outcome_text(fake.observed->exit->outcome), "The process terminated with exit code: 1.");
    EXPECT_EQ(fake.observed->exit->diagnostics, "starting up\n");
  });
}

TEST(JsonProcessEnd, ReportsHowTheAgentEnded) {
  // The digits repeat 0 to 9, so a tail that starts at the wrong place differs from the expected
  // text at its first character.
  std::string digits(10000, '0');
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<char>('0' + i % 10);
  struct Case {
    const char* name;
    json steps;
    std::uint32_t exit_code;
    std::string diagnostics;
  };
  // Of 10000 diagnostic bytes the last 8192 are kept, which begin at index 1808 with the digit 8.
  // The agent that closes its output but runs on has no exit code of its own and is ended by the
  // channel, hence the 1.
  const std::vector<Case> cases = {
      // It takes the request first: an agent gone before the request is
      // written fails the channel with a broken pipe, and that failure is
      // then the outcome, not the exit code.
      {"exits with its own code after much diagnostic output",
       json::array({{{"expect", {{"method", "a"}}}}, {{"stderr_bytes", 10000}}, {{"exit", 3}}}), 3,
       digits.substr(10000 - 8192)},
      {"closes its output and keeps running", json::array({{{"close_stdout", true}}, {{"hang", true}}}), 1, ""},
      {"exits by itself while a request waits", json::array({{{"expect", {{"method", "a"}}}}, {{"exit", 0}}}), 0, ""},
  };
  for (const auto& c : cases) {
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto process = fake.start(ProcessProtocol::JsonRpcLines, c.steps, echo_handler());
      // No scenario sends a reply, so this request can end only through the end of the process.
      auto reply = co_await await_reply(send_request(*process, "a", json::object()));
      EXPECT_FALSE(reply.ok()) << c.name;
      // Whichever the channel notices first, the end of output or the exit:
      // the waiter learns that the process is gone, never a reply.
      if (!reply.ok()) {
        EXPECT_TRUE(reply.error().message() == "The process is terminating." ||
                    reply.error().message() == outcome_text(ExitStatus{c.exit_code, 0}))
            << c.name << ": " << reply.error().message();
      }
      co_await exit_reported(*fake.observed);
      EXPECT_EQ(exit_code_of(*fake.observed->exit), c.exit_code) << c.name;
      EXPECT_EQ(fake.observed->exit->diagnostics, c.diagnostics) << c.name;
    });
  }
}

// The agent exits, but a process it started still holds its streams, so the end of the output
// never comes. The clean-up must give up waiting for it and still report the agent's own exit.
TEST(JsonProcessEnd, AGrandchildHoldingTheStreamsOpenDoesNotHangTheCleanUp) {
  FakeAgent fake;
  json steps = json::array({{{"stderr", "lost\n"}},
                            {{"grandchild", 20000}},
                            {{"expect", {{"method", "ping"}}}, {"result", json::object()}},
                            {{"exit", 0}}});
  // The grace period is what the clean-up waits for the streams here, so it is cut to 100 ms to
  // keep the test short. The limit is in force until the end of the scope.
  testing_support::ScopedLimits quick("agent_exit_grace=100ms");
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler());
    auto reply_5 = co_await await_reply(send_request(*process, "ping", json::object()));
    EXPECT_EQ(error_text(reply_5), "ok: {}");
    co_await exit_reported(*fake.observed);
    // The process has already ended, and terminate must still give a clean-up that completes.
    co_await terminate(*process).wait();
    EXPECT_TRUE(fake.observed->exit.has_value());
    if (!fake.observed->exit) co_return;
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 0u);
    // The diagnostic reader was cut off, and its tail with it.
    EXPECT_EQ(fake.observed->exit->diagnostics, "");
  });
  // The grandchild is no child of this test and nobody else ends it. Its pid is known only from
  // the fake's log, so it is killed from there.
  for (auto& event : fake.log()) {
    if (event["event"] == "grandchild") ::kill(event["pid"].get<int>(), SIGKILL);
  }
}

// A descriptor opened by this program without close-on-exec would normally be inherited. The fake
// lists what it finds open when it starts, and the pipe must not be among it.
TEST(JsonProcessStart, TheChildSeesOnlyTheStandardDescriptors) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // not close-on-exec, as a careless library would leave it
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    json steps = json::array({{{"expect", {{"method", "ping"}}}, {"result", json::object()}}});
    auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler());
    auto started = co_await await_reply(send_request(*process, "ping", json::object()));
    EXPECT_TRUE(started.ok());
    // The answered ping shows that the agent has started, so its first log entry is written before
    // it is ended here.
    co_await terminate(*process).wait();
  });
  ::close(leaked[0]);
  ::close(leaked[1]);
  // The first entry describes the agent's start: its open descriptors, its directory and the
  // dialect it took from its arguments. The directory must be the scratch directory named in the
  // spawn options.
  auto log = fake.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["fds"], json::array({0, 1, 2}));
  EXPECT_EQ(log[0]["cwd"], fake.directory().string());
  EXPECT_EQ(log[0]["dialect"], "codex");
}

// The second request with the number 1 takes the place of the first, whose handler never answers.
// The string "1" is another id and gets an answer of its own, so three requests lead to two
// answers.
TEST(JsonProcessRequests, AReusedIdIsAnsweredOnceAndIdsOfOtherTypesApart) {
  FakeAgent fake;
  json steps = json::array({
      {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "slow"}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "fast"}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "fast"}}}},
      {{"expect", {{"id", 1}, {"result", {{"seen", {{"method", "fast"}}}}}}}},
      {{"expect", {{"id", "1"}, {"result", {{"seen", {{"method", "fast"}}}}}}}},
      {{"drain", true}},
  });
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler());
    // Polls the fake's log, as nothing on the channel tells when the agent has read an answer.
    // Ending the process sooner could lose the second one.
    const auto both_read = [&] { return fake.received().size() >= 2; };
    if (!co_await testing_support::until(both_read)) ADD_FAILURE() << "The fake never read both answers.";
    co_await terminate(*process).wait();
  });
  std::string written = fake.stdin_bytes();
  // The echo handler repeats the method in its answer, so an answer to the replaced request would
  // leave "slow" in the agent's input.
  EXPECT_EQ(written.find("slow"), std::string::npos);
  EXPECT_EQ(fake.received().size(), 2u);
}

// A request with a limit whose answer does not come in time: its waiter gets
// the limit's failure, the channel goes on, and the late answer reaches
// nobody (the next request gets its own answer).
TEST(JsonProcessRequests, ALimitedRequestGivesItsAnswerUpPastTheLimit) {
  FakeAgent fake;
  // The order makes the first answer late for certain: the agent sends it only after reading
  // "next", and the test sends "next" only after the limit of "slow" has run out. The late answer
  // also arrives before the one to id 2, so a mix-up would show.
  json steps = json::array({
      {{"expect", {{"id", 1}, {"method", "slow"}}}},
      {{"expect", {{"id", 2}, {"method", "next"}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"late", true}}}}}},
      {{"send", {{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"on", "time"}}}}}},
      {{"drain", true}},
  });
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler());
    // The limit carries the error that the waiter will get, text and kind, so the caller decides
    // how running out of time is reported.
    const ReplyLimit short_limit{std::chrono::milliseconds(20), Error("Too slow.", ErrorKind::TimedOut)};
    auto given_up = co_await await_reply(send_request(*process, "slow", json::object(), short_limit));
    EXPECT_EQ(error_text(given_up), "Too slow.");
    EXPECT_FALSE(given_up.ok() || given_up.error().kind() != ErrorKind::TimedOut);
    // Long enough not to run out in a passing test. It shows that a limit does no harm to an
    // answer that comes in time.
    const ReplyLimit long_limit{testing_support::kPatience, Error("Never.")};
    auto answered = co_await await_reply(send_request(*process, "next", json::object(), long_limit));
    EXPECT_EQ(error_text(answered), R"(ok: {"on":"time"})");
    co_await terminate(*process).wait();
  });
}

// A limit that counts quiet time only waits while the agent computes or
// writes, whatever its length, and gives the answer up once the agent has
// done neither for the limit.
TEST(JsonProcessRequests, AQuietLimitWaitsForAnAgentAtWorkOnly) {
  struct Case {
    std::string name;
    json work;          // before the answer
    bool answered;      // within the limit of quiet
  };
  // The agent's work takes 1000 ms in each row, five times the limit of 200 ms. A murmur every 20
  // ms falls about ten times into each limit and starts it anew, computing counts as activity as
  // well, and only the sleeping agent is quiet long enough to be given up.
  const std::vector<Case> cases = {
      {"computes", {{"busy", {{"ms", 1000}}}}, true},
      {"reports", {{"murmur", {{"ms", 1000}, {"every_ms", 20}}}}, true},
      {"waits", {{"sleep_ms", 1000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    json steps = json::array({{{"expect", {{"method", "slow"}}}}, c.work,
                              {{"send", {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"late", true}}}}}},
                              {{"drain", true}}});
    fake.run([&]() -> Task<void> {
      auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler());
      ReplyLimit quiet{std::chrono::milliseconds(200), Error("Too quiet.", ErrorKind::TimedOut)};
      // Without this the 200 ms would run from the request on, and the first two rows would fail
      // as the third does.
      quiet.counts_quiet_only = true;
      auto reply = co_await await_reply(send_request(*process, "slow", json::object(), quiet));
      EXPECT_EQ(error_text(reply), c.answered ? R"(ok: {"late":true})" : "Too quiet.");
      co_await terminate(*process).wait();
    });
  }
}

// The handler never answers "can_use_tool", so the question is still open when the agent takes it
// back. The cancellation must stop the handler's task, and the callback must hear which question
// has gone.
TEST(JsonProcessRequests, AClaudeCancellationAbortsTheAnswerAndReachesTheCallback) {
  FakeAgent fake;
  // r1 is a question that is waiting, r9 one that was never asked. Both cancellations are passed
  // on: the first with the original request added, the second with null in its place.
  json steps = json::array({
      {{"send", {{"type", "control_request"}, {"request_id", "r1"}, {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}}}},
      {{"send", {{"type", "control_cancel_request"}, {"request_id", "r1"}}}},
      {{"send", {{"type", "control_cancel_request"}, {"request_id", "r9"}}}},
      {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "done"}}}}}, {"result", json::object()}},
      {{"exit", 0}},
  });
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::ClaudeStream, steps, echo_handler());
    auto& notifications = fake.observed->notifications;
    // The callback runs as messages come in, so the test waits for both before it looks at them.
    // The "done" request follows only then and lets the agent go on to its exit.
    const auto both_delivered = [&] { return notifications.size() >= 2; };
    if (!co_await fake.observed->changes_until(both_delivered)) {
      ADD_FAILURE() << "The callback never got both cancellations.";
      co_return;
    }
    EXPECT_EQ(notifications[0].dump(),
              R"({"request":{"subtype":"can_use_tool","tool_name":"Bash"},"request_id":"r1","type":"control_cancel_request"})");
    EXPECT_EQ(notifications[1].dump(), R"({"request":null,"request_id":"r9","type":"control_cancel_request"})");
    auto reply_6 = co_await await_reply(send_request(*process, "done", json::object()));
    EXPECT_EQ(error_text(reply_6), "ok: {}");
    co_await exit_reported(*fake.observed);
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 0u);
  });
  // Read from the raw input after the run: the aborted question got no answer at all, neither a
  // result nor an error.
  EXPECT_EQ(fake.stdin_bytes().find("control_response"), std::string::npos);
}

// A message callback either deals with the message itself or hands back a
// task; a failure in either ends the process as a crashed handler does, and
// every waiter hears of it.
TEST(JsonProcessRequests, AFailingMessageHandlerEndsTheProcessTaskOrNot) {
  // The first callback throws during the call itself, before there is a task to wait for. The
  // second hands back a task that fails after it has been suspended once, so the exception comes
  // out of the awaited task instead.
  const std::pair<const char*, MessageCallback> cases[] = {
      {"at once", [](json, std::size_t) -> Task<void> { throw std::runtime_error("boom"); }},
      {"as a task",
       [](json, std::size_t) -> Task<void> {
         return []() -> Task<void> {
           co_await sleep_for(std::chrono::milliseconds(0));
           throw std::runtime_error("boom");
         }();
       }},
  };
  for (const auto& entry : cases) {
    FakeAgent fake;
    // The agent waits for request "a" before it sends the note, so there is a waiter when the
    // callback fails. It hangs afterwards, so the process does not end of its own accord.
    json steps = json::array({{{"expect", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "a"}}}},
                              {{"send", {{"jsonrpc", "2.0"}, {"method", "note"}}}},
                              {{"hang", true}}});
    fake.run([&]() -> Task<void> {
      auto process = fake.start(ProcessProtocol::JsonRpcLines, steps, echo_handler(), entry.second);
      auto reply = co_await await_reply(send_request(*process, "a", json::object()));
      // The waiter gets the text of the exception, and the exit report below must name the same
      // cause.
      EXPECT_EQ(error_text(reply), "A task failed with an exception: boom") << entry.first;
      co_await exit_reported(*fake.observed);
      EXPECT_EQ(outcome_text(fake.observed->exit->outcome), "A task failed with an exception: boom") << entry.first;
    });
    // The harness records a notification before it calls the callback, so the failing message is
    // counted. A count of one also shows that it was not delivered again.
    EXPECT_EQ(fake.observed->notifications.size(), 1u) << entry.first;
  }
}

// Here the caller is at fault, not the agent: a Claude notification without a type name cannot be
// written. As send_notification returns nothing, the failure shows in the channel, which ends with
// it.
TEST(JsonProcessRequests, AnInvalidClaudeNotificationEndsTheProcess) {
  FakeAgent fake;
  json steps = json::array({{{"expect", {{"request", {{"subtype", "a"}}}}}}, {{"drain", true}}});
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::ClaudeStream, steps, echo_handler());
    auto pending = send_request(*process, "a", json::object());
    send_notification(*process, "", json::object());
    auto failed = co_await await_reply(std::move(pending));
    // The waiting request fails with the reason and the kind InvalidInput. The request made after
    // it learns only that the process is closing.
    EXPECT_EQ(error_text(failed), "Claude Code notifications require a type name and object arguments.");
    EXPECT_FALSE(failed.ok() || failed.error().kind() != ErrorKind::InvalidInput);
    auto reply_7 = co_await await_reply(send_request(*process, "b", json::object()));
    EXPECT_EQ(error_text(reply_7),
              "The process is closing.");
    co_await exit_reported(*fake.observed);
    EXPECT_EQ(outcome_text(fake.observed->exit->outcome),
              "Claude Code notifications require a type name and object arguments.");
  });
}

// The name given to the call decides the message's type, even if the arguments contain a field of
// that name. The comparison at the end covers the exact bytes, and so also the order of the two
// messages.
TEST(JsonProcessRequests, NotificationsAreWrittenInTheDialect) {
  FakeAgent fake;
  json steps = json::array({{{"expect", {{"type", "user"}, {"message", {{"role", "user"}}}}}},
                            {{"expect", {{"request", {{"subtype", "interrupt"}}}}}, {"result", json::object()}},
                            {{"exit", 0}}});
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::ClaudeStream, steps, echo_handler());
    // "replaced" must not reach the agent: the "type" among the arguments gives way to "user". The
    // same holds below for "subtype", where "x" gives way to "interrupt".
    send_notification(*process, "user", {{"type", "replaced"}, {"message", {{"role", "user"}}}});
    json arguments = {{"subtype", "x"}};
    auto reply_8 = co_await await_reply(send_request(*process, "interrupt", std::move(arguments)));
    EXPECT_EQ(error_text(reply_8), "ok: {}");
    co_await exit_reported(*fake.observed);
    EXPECT_EQ(exit_code_of(*fake.observed->exit), 0u);
  });
  // The request has the id "1" although a notification went before it, so notifications use no
  // ids. Each message is one line with its keys sorted.
  EXPECT_EQ(fake.stdin_bytes(),
            std::string("{\"message\":{\"role\":\"user\"},\"type\":\"user\"}\n"
            "{\"request\":{\"subtype\":\"interrupt\"},\"request_id\":\"1\",\"type\":\"control_request\"}\n"));
}

// What waits for an agent is bounded only against an agent that stops
// reading: one that reads takes any amount, a message larger than the bound
// included.
constexpr std::size_t kInputBound = 1024 * 1024;
// Must name the same size as kInputBound, 1024 * 1024 bytes, since the tests work out their
// message sizes from that constant.
constexpr std::string_view kInputLimit = "agent_input_bytes=1MiB";

// The agent hangs from the start and reads nothing, so what is sent piles up on this side until
// the channel gives up, fails the waiting request and ends the process.
TEST(JsonProcessInput, AnAgentThatStopsReadingEndsTheChannelOnceItsInputPassesTheBound) {
  FakeAgent fake;
  // 262144 bytes. Three of them are 786432, below the bound of 1048576; the padding of four is
  // exactly the bound, so the JSON around it is what goes beyond.
  const std::string quarter(kInputBound / 4, 'x');
  testing_support::ScopedLimits bound(kInputLimit);
  fake.run([&]() -> Task<void> {
    auto process = fake.start(ProcessProtocol::JsonRpcLines, json::array({{{"hang", true}}}), echo_handler());
    auto pending = send_request(*process, "first", json::object());
    // Three quarters wait (the writer holds one of them, unwritten) ...
    for (int i = 0; i < 3; ++i) send_notification(*process, "note", {{"padding", quarter}});
    // No co_await stands between the sends and this check, so it sees the state that the sends
    // themselves have left.
    EXPECT_FALSE(process->failure.has_value());
    // ... and a fourth, with the framing around each, passes the bound.
    send_notification(*process, "note", {{"padding", quarter}});
    co_await exit_reported(*fake.observed);
    // The first request was small and within the bound, but it was never answered, so it fails
    // along with the channel and gets the true reason. The later one is just told that the process
    // is closing.
    auto failed = co_await await_reply(std::move(pending));
    EXPECT_EQ(error_text(failed), "The process is not reading its input.");
    EXPECT_TRUE(!failed.ok() && failed.error().kind() == ErrorKind::BrokenPipe);
    EXPECT_EQ(outcome_text(fake.observed->exit->outcome), "The process is not reading its input.");
    auto later = co_await await_reply(send_request(*process, "later", json::object()));
    EXPECT_EQ(error_text(later), "The process is closing.");
  });
}

// The counterpart of the test above, with the same bound: neither the size of one message nor the
// sum of many may end the channel while the agent keeps reading.
TEST(JsonProcessInput, AnAgentThatReadsTakesMoreThanTheBound) {
  FakeAgent fake;
  testing_support::ScopedLimits bound(kInputLimit);
  fake.run([&]() -> Task<void> {
    // An agent that serves with an empty table answers each request with "Method not found". That
    // error is the sign here that the message was read in full.
    auto process = fake.start(ProcessProtocol::JsonRpcLines, json::array({{{"serve", json::object()}}}), echo_handler());
    // Alone, a message larger than the bound is taken. Built before the
    // co_await: a braced list inside the awaited call trips g++.
    json padded = {{"padding", std::string(2 * kInputBound, 'x')}};
    auto large = co_await await_reply(send_request(*process, "large", std::move(padded)));
    EXPECT_EQ(error_text(large), "Method not found");
    // Messages that add up to many times the bound, each sent once the agent
    // has answered the one before.
    for (int i = 0; i < 8; ++i) {
      // Half the bound each time, so the eight notes come to 4 MiB, four times the bound. The
      // reply to "next" proves that the note before it has been read and no longer waits.
      send_notification(*process, "note", {{"padding", std::string(kInputBound / 2, 'y')}});
      auto next = co_await await_reply(send_request(*process, "next", json::object()));
      EXPECT_EQ(error_text(next), "Method not found") << i;
    }
    EXPECT_FALSE(process->failure.has_value());
    co_await terminate(*process).wait();
  });
  // One large request, then eight rounds of a note and a request: 1 + 8 * 2 = 17. None was
  // dropped.
  EXPECT_EQ(fake.received().size(), 17u);
}

// The agent's requests that wait for their answers (questions for the
// person) are held until answered: past their count or their bytes the
// channel ends. Requests already answered count no more.
TEST(JsonProcessInput, AnAgentThatKeepsAskingWithoutWaitingEndsTheChannel) {
  // A question the echo handler leaves open, so it stays among the waiting ones. The padding makes
  // it weigh against the limit on bytes.
  auto ask = [](const std::string& id, std::size_t padding = 0) {
    return json{{"send",
                 {{"type", "control_request"},
                  {"request_id", id},
                  {"request", {{"subtype", "can_use_tool"}, {"padding", std::string(padding, 'p')}}}}}};
  };
  // The subtype "fast" is answered immediately. The agent reads that answer before its next step,
  // so the request no longer waits when the following one is sent.
  auto answered_at_once = [](const std::string& id) {
    return json::array({{{"send", {{"type", "control_request"}, {"request_id", id}, {"request", {{"subtype", "fast"}}}}}},
                        {{"expect", {{"type", "control_response"}}}}});
  };
  struct Case {
    std::string name;
    std::string limits;
    json steps;
    // Needed because a scenario runs in order: if "done" arrived while the agent still expected an
    // answer, it would be taken for that answer and fail the expectation.
    std::size_t answers;  // that the agent reads before it is asked "done"
    bool ends;
  };
  const std::string three = "agent_waiting_requests=3";
  const std::string small = "agent_waiting_request_bytes=64KiB";
  // Six answered requests and three open ones make nine in all, against a limit of three. The
  // channel may go on only if the answered ones have been taken off the count.
  json answered_first = json::array();
  for (int i = 0; i < 6; ++i) {
    for (const json& step : answered_at_once("f" + std::to_string(i))) answered_first.push_back(step);
  }
  for (const char* id : {"a", "b", "c"}) answered_first.push_back(ask(id));
  // The fourth row of sizes shows the exception: one question of 100 KiB is over the 64 KiB but is
  // allowed because it waits alone, whereas two of 40 KiB make 80 KiB and end the channel. Asking
  // "c" again takes the place of the first "c", so the count stays at three.
  std::vector<Case> cases = {
      {"a fourth question", three, json::array({ask("a"), ask("b"), ask("c"), ask("d")}), 0, true},
      {"the same question again", three, json::array({ask("a"), ask("b"), ask("c"), ask("c")}), 0, false},
      {"questions past the bytes", small, json::array({ask("a", 40 * 1024), ask("b", 40 * 1024)}), 0, true},
      {"one question larger than the bytes", small, json::array({ask("a", 100 * 1024)}), 0, false},
      {"answered requests before three questions", three, answered_first, 6, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    testing_support::ScopedLimits limits(c.limits);
    json steps = c.steps;
    // Comes after all the questions, so an answer to "done" shows that the channel has taken every
    // one of them and still works.
    steps.push_back({{"expect", {{"type", "control_request"}, {"request", {{"subtype", "done"}}}}}, {"result", json::object()}});
    steps.push_back({{"drain", true}});
    fake.run([&]() -> Task<void> {
      auto process = fake.start(ProcessProtocol::ClaudeStream, steps, echo_handler());
      // The agent reads it once it has asked all it asks, and answers it if
      // it still runs then; it comes after the answers the agent waits for.
      const auto answers_read = [&] { return fake.received().size() >= c.answers; };
      if (!co_await testing_support::until(answers_read)) ADD_FAILURE() << "The fake never read its answers.";
      // Whether this request was waiting when the limit was passed or is what waits for the
      // agent's last step, its reply tells the two results apart: the limit's error or an empty
      // result.
      auto done = co_await await_reply(send_request(*process, "done", json::object()));
      if (c.ends) {
        EXPECT_EQ(error_text(done), "The process has too many requests waiting for their answers.");
        co_await exit_reported(*fake.observed);
        EXPECT_EQ(outcome_text(fake.observed->exit->outcome),
                  "The process has too many requests waiting for their answers.");
      } else {
        EXPECT_EQ(error_text(done), "ok: {}");
        co_await terminate(*process).wait();
      }
    });
  }
}

}  // namespace
}  // namespace tidewharf::process_test
