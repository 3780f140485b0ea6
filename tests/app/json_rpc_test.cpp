// JSON-RPC over a real WebSocket to the real program: the exact reply text of
// every kind of frame, and frames built to hurt the server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/request_id.hpp"
#include "runtime/bounded_json.hpp"
#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"
#include "test_server.hpp"

namespace tidewharf::json_rpc_test {
namespace {

using nlohmann::json;
using testing_support::ServerProcess;
using testing_support::TemporaryDirectory;
using testing_support::WsClient;

const std::string kNotJson =
    R"({"error":{"code":-32700,"message":"The message is not valid JSON."},"id":null,"jsonrpc":"2.0"})";
std::string delete_failed(const std::string& session_id, const std::string& error) {
  return json{{"jsonrpc", "2.0"},
              {"method", "session.delete_failed"},
              {"params", {{"error", error}, {"session_id", session_id}}}}
      .dump();
}
const std::string kNoSessionId = delete_failed("", "The session ID must contain an agent ID and a conversation ID.");
const std::string kNotRequest =
    R"({"error":{"code":-32600,"message":"The message is not a valid JSON-RPC request."},"id":null,"jsonrpc":"2.0"})";

std::string error_reply(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + json(message).dump() + R"(},"id":)" +
         id + R"(,"jsonrpc":"2.0"})";
}
std::string not_available(const std::string& id) {
  return error_reply(id, -32601, "The requested method is not available.");
}
std::string invalid_params(const std::string& id, const std::string& message) {
  return error_reply(id, -32602, message);
}
std::string success(const std::string& id, const json& result) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result.dump() + "}";
}

// A request whose reply is known: sent after each frame, its reply must be
// the next one after the frame's own, which shows both that a frame meant to
// get no reply got none and that the connection still serves requests.
const std::string kProbe = R"({"jsonrpc":"2.0","id":"probe","method":"no_such_method"})";

struct FrameCase {
  std::string frame;
  std::optional<std::string> reply;  // none: the frame gets no reply
};

void expect_replies(WsClient& client, const std::vector<FrameCase>& cases) {
  for (const FrameCase& c : cases) {
    const std::string shown = c.frame.size() > 200 ? c.frame.substr(0, 200) + "..." : c.frame;
    client.send_text(c.frame);
    client.send_text(kProbe);
    if (c.reply) {
      auto [error, reply] = client.read();
      ASSERT_FALSE(error) << shown << ": " << error.message();
      EXPECT_EQ(reply, *c.reply) << shown;
    }
    auto [error, probe] = client.read();
    ASSERT_FALSE(error) << shown << ": " << error.message();
    EXPECT_EQ(probe, not_available(R"("probe")")) << shown;
  }
}

std::string request(const std::string& id, const std::string& method, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"";
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}";
}
std::string notification(const std::string& method, const std::string& params = "") {
  std::string text = R"({"jsonrpc":"2.0","method":")" + method + "\"";
  if (!params.empty()) text += R"(,"params":)" + params;
  return text + "}";
}

TEST(JsonRpc, EveryKindOfFrameGetsItsExactReply) {
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  WsClient client(port);
  const json cwd = std::filesystem::current_path().string();

  expect_replies(client, {
      // Not JSON: answered with id null, a would-be notification too.
      {"not json", kNotJson},
      {"", kNotJson},
      {R"({"jsonrpc":"2.0","method":"get_cwd")", kNotJson},
      {R"({"jsonrpc":"2.0","method":"get_cwd"} {})", kNotJson},
      {R"({'jsonrpc':'2.0','id':1,'method':'get_cwd'})", kNotJson},
      // Not a request: id null, even when a usable id was there.
      {"[]", kNotRequest},
      {R"("get_cwd")", kNotRequest},
      {"{}", kNotRequest},
      {"null", kNotRequest},
      {"42", kNotRequest},
      {R"([{"jsonrpc":"2.0","id":1,"method":"get_cwd"}])", kNotRequest},
      {R"({"jsonrpc":"1.0","id":1,"method":"get_cwd"})", kNotRequest},
      {R"({"jsonrpc":2.0,"id":1,"method":"get_cwd"})", kNotRequest},
      {R"({"id":1,"method":"get_cwd"})", kNotRequest},
      {R"({"jsonrpc":"1.0","method":"get_cwd"})", kNotRequest},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", kNotRequest},
      {R"({"jsonrpc":"2.0","id":1})", kNotRequest},
      {request("true", "get_cwd"), kNotRequest},
      {request("[1]", "get_cwd"), kNotRequest},
      {request(R"({"a":1})", "get_cwd"), kNotRequest},
      // Ids of every accepted form come back unchanged.
      {request("null", "get_cwd"), success("null", cwd)},
      {request(R"("a")", "get_cwd"), success(R"("a")", cwd)},
      {request(R"("")", "get_cwd"), success(R"("")", cwd)},
      {request("-3", "get_cwd"), success("-3", cwd)},
      {request("1.5", "get_cwd"), success("1.5", cwd)},
      {request("18446744073709551615", "get_cwd"), success("18446744073709551615", cwd)},
      {request("-9223372036854775808", "get_cwd"), success("-9223372036854775808", cwd)},
      // Numbers come back as written, even where their value would be
      // written differently.
      {request("123456789012345678901234567890", "get_cwd"), success("123456789012345678901234567890", cwd)},
      {request("1E2", "get_cwd"), success("1E2", cwd)},
      {request("-0", "get_cwd"), success("-0", cwd)},
      {request("2.50", "get_cwd"), success("2.50", cwd)},
      {request("18446744073709551616", "no_such_method"), not_available("18446744073709551616")},
      {request("1e400", "get_cwd"), kNotJson},
      // An id comes back as written up to its bound; every request answered
      // later holds it, so a longer one is refused, a string or a number.
      {request(json(std::string(program_limit("request_id_bytes") - 2, 'i')).dump(), "get_cwd"),
       success(json(std::string(program_limit("request_id_bytes") - 2, 'i')).dump(), cwd)},
      {request(json(std::string(program_limit("request_id_bytes") - 1, 'i')).dump(), "get_cwd"), kNotRequest},
      {request(json(std::string(100000, 'i')).dump(), "get_sessions"), kNotRequest},
      {request("1." + std::string(program_limit("request_id_bytes"), '5'), "get_agents"), kNotRequest},
      // A member given twice counts with its last value; others are ignored.
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"get_cwd"})", success("2", cwd)},
      {R"({"jsonrpc":"1.0","jsonrpc":"2.0","id":1,"method":"get_cwd","extra":[1]})", success("1", cwd)},
      // Unknown methods, names compared exactly.
      {request("7", "no_such_method"), not_available("7")},
      {notification("no_such_method"), std::nullopt},
      {request("8", "GET_CWD"), not_available("8")},
      {request("9", "session.nope"), not_available("9")},
      // get_cwd: done for notifications too, answered only to requests.
      {notification("get_cwd"), std::nullopt},
      {request("1", "get_cwd", "{}"), success("1", cwd)},
      {request("1", "get_cwd", R"({"x":[1,2]})"), success("1", cwd)},
      // params must be an object when present.
      {request("3", "get_cwd", "[]"), invalid_params("3", "Request parameters must be an object.")},
      {request("3", "get_cwd", "null"), invalid_params("3", "Request parameters must be an object.")},
      {request("3", "get_cwd", R"("x")"), invalid_params("3", "Request parameters must be an object.")},
      {notification("get_cwd", "[]"), std::nullopt},
      {request("11", "session.stop", "[]"), invalid_params("11", "Request parameters must be an object.")},
      // Deletion is looked at before params and never answered: an id that
      // does not parse comes back to the sender alone as a notification.
      {request("5", "delete_session", "[]"), kNoSessionId},
      {notification("delete_session"), kNoSessionId},
      {request("5", "delete_session", R"({"session_id":"gemini/x"})"),
       delete_failed("gemini/x", "Only Codex and Claude Code are supported.")},
      // Requests only: notifications are dropped without a check.
      {notification("get_agents"), std::nullopt},
      {request("10", "session.subscribe"), invalid_params("10", "Supply session_id as a string.")},
      {request("10", "session.subscribe", R"({"session_id":5})"),
       invalid_params("10", "Supply session_id as a string.")},
      {notification("session.subscribe", R"({"session_id":5})"), std::nullopt},
      {request("10", "session.subscribe", R"({"session_id":"gemini/abc"})"),
       invalid_params("10", "Only Codex and Claude Code are supported.")},
      {request("12", "create_session"),
       invalid_params("12", "invalid type: null, expected struct CreateSessionParams")},
      {request("12", "create_session", R"({"agent_id":"codex"})"), invalid_params("12", "missing field `cwd`")},
      {request("12", "create_session", R"({"agent_id":"Codex","cwd":"/"})"),
       invalid_params("12",
                      "unknown variant `Codex`, expected one of `claude-code`, `codex`, `copilot`, `opencode`, "
                      "`gemini`, `antigravity`")},
      {request("12", "create_session", R"({"agent_id":"copilot","cwd":"/"})"),
       invalid_params("12", "Only Codex and Claude Code are supported.")},
      {notification("create_session"), std::nullopt},
      {request("13", "session.read_file", R"({"session_id":"codex/a"})"),
       invalid_params("13", "Supply thread_id as a string.")},
      {request("13", "session.read_file", R"({"session_id":"codex/a","thread_id":"a","path":"x"})"),
       invalid_params("13", "The session is not open.")},
      {notification("session.read_file", R"({"session_id":"codex/a"})"), std::nullopt},
      {request("13", "session.queue_message", R"({"session_id":"codex/a","text":"hi"})"),
       invalid_params("13", "The session is not open.")},
      // Session methods on a session that is not open.
      {request("13", "session.stop", R"({"session_id":"codex/a"})"), invalid_params("13", "The session is not open.")},
      {notification("session.stop", R"({"session_id":"codex/a"})"), std::nullopt},
  });
}

TEST(JsonRpc, HostileFramesAreRefusedAndTheServerStaysUp) {
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  WsClient client(port);
  client.set_answers_pings_while_sending(true);
  const json cwd = std::filesystem::current_path().string();

  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // `depth` levels in all: the request object and its params.
  auto request_nested = [&](std::size_t depth) {
    return request("1", "get_cwd", R"({"x":)" + nested(depth - 2) + "}");
  };
  const std::string whitespace(10 * 1000 * 1000, ' ');
  auto zeros = [](std::size_t count) {
    std::string text = "0";
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    return text;
  };

  expect_replies(client, {
      {std::string(100000, '['), kNotJson},
      {std::string(100000, '{'), kNotJson},
      {nested(100000), kNotJson},
      {request("1", "get_cwd", R"({"x":)" + nested(100000) + "}"), kNotJson},
      {request_nested(program_limit("json_nesting")), success("1", cwd)},
      {request_nested(program_limit("json_nesting") + 1), kNotJson},
      // Brackets inside strings are text, not nesting.
      {request("1", "get_cwd", R"({"x":")" + std::string(100000, '[') + R"(\"["})"), success("1", cwd)},
      {whitespace, kNotJson},
      // Millions of tiny values cost far more parsed than written.
      {request("1", "get_cwd", R"({"x":[)" + zeros(program_limit("json_values") - 100) + "]}"), success("1", cwd)},
      {request("1", "get_cwd", R"({"x":[)" + zeros(program_limit("json_values")) + "]}"), kNotJson},
      {"[" + zeros(3 * 1000 * 1000) + "]", kNotJson},
      {whitespace + request("1", "get_cwd") + whitespace, success("1", cwd)},
  });

  // Text frames must be UTF-8: the WebSocket layer fails a connection that
  // breaks this rule (close code 1007) before any JSON is read. Only that
  // connection ends.
  for (const std::string& bytes : {std::string(request("1", "get_cwd\xff")), std::string("\xc0\xaf")}) {
    WsClient bad(port);
    bad.send_text(bytes);
    auto [error, text] = bad.read();
    EXPECT_EQ(error, websocket::error::closed) << error.message();
    EXPECT_EQ(bad.close_code(), websocket::close_code::bad_payload);
  }
  expect_replies(client, {{request("2", "get_cwd"), success("2", cwd)}});
  WsClient after(port);
  expect_replies(after, {{request("3", "get_cwd"), success("3", cwd)}});
}

TEST(JsonRpc, GetCwdFailuresAreInternalErrors) {
  TemporaryDirectory scratch{"tidewharf-rpc"};
  {
    // The directory the server runs in goes away under it.
    auto removed = scratch.path / "removed";
    std::filesystem::create_directory(removed);
    ServerProcess server({"--port", "0"}, removed);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    std::filesystem::remove(removed);
    WsClient client(port);
    expect_replies(client, {{request("1", "get_cwd"), error_reply("1", -32603, "No such file or directory")},
                            {notification("get_cwd"), std::nullopt}});
  }
  {
    // A name that is not UTF-8 cannot be sent as JSON text.
    auto unnamed = scratch.path / "bad-\xff-name";
    std::filesystem::create_directory(unnamed);
    ServerProcess server({"--port", "0"}, unnamed);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    WsClient client(port);
    expect_replies(client, {{request("1", "get_cwd"),
                             error_reply("1", -32603, "The current directory's name is not valid Unicode.")}});
  }
}

// The listings are answered by tasks, so a later request can overtake them:
// read their reply directly instead of behind a probe.
json reply_to(WsClient& client, const std::string& frame) {
  client.send_text(frame);
  auto [read_error, text] = client.read();
  EXPECT_FALSE(read_error) << read_error.message();
  return read_error ? json() : json::parse(text);
}

TEST(JsonRpc, ListingsNameTheAgentsFoundAndTheirSavedConversations) {
  TemporaryDirectory scratch{"tidewharf-rpc"};
  testing_support::ScopedEnvironment environment;
  environment.set("PATH", scratch.path.string());
  environment.set("TIDEWHARF_CODEX", (scratch.path / "no-such-codex").string());
  environment.unset("TIDEWHARF_CLAUDE");
  environment.set("CLAUDE_CONFIG_DIR", (scratch.path / "claude").string());
  {
    ServerProcess server({"--port", "0"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    WsClient client(port);
    expect_replies(client, {{notification("get_agents"), std::nullopt}, {notification("get_sessions"), std::nullopt}});
    EXPECT_EQ(reply_to(client, request("1", "get_agents")),
              json::parse(success("1", json::array())));
    EXPECT_EQ(reply_to(client, request("2", "get_sessions")),
              json::parse(success("2", {{"errors", json::array()}, {"sessions", json::array()}})));
  }
  // Claude Code found, with one saved conversation in its store.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto transcript = scratch.path / "claude" / "projects" / "p" / (id + ".jsonl");
  std::filesystem::create_directories(transcript.parent_path());
  std::ofstream(transcript) << R"({"cwd":"/work/app"})" << "\n";
  environment.set("TIDEWHARF_CLAUDE", TIDEWHARF_FAKE_AGENT_BIN);
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  WsClient client(port);
  json reply = reply_to(client, request("3", "get_sessions"));
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  EXPECT_EQ(reply["result"]["errors"], json::array());
  ASSERT_EQ(reply["result"]["sessions"].size(), 1u) << reply.dump();
  const json& listed = reply["result"]["sessions"][0];
  EXPECT_EQ(listed["session_id"], "claude-code/" + id);
  EXPECT_EQ(listed["cwd"], "/work/app");
  EXPECT_EQ(listed["open"], false);
  EXPECT_EQ(listed["can_delete"], true);
  EXPECT_TRUE(listed["updated_at"].is_number_unsigned());
  EXPECT_EQ(reply_to(client, request("4", "get_agents")), json::parse(success("4", json::array({"claude-code"}))));

  // Subscriptions open sessions: the saved one is listed once, in its place,
  // open and with its saved time; one never saved follows it, once.
  const json saved_time = listed["updated_at"];
  const std::string unsaved = "1f8fad5b-d9cb-469f-a165-70867728950e";
  for (const std::string& conversation : {unsaved, id}) {
    WsClient watcher(port);
    const json subscribed =
        reply_to(watcher, request("5", "session.subscribe", json{{"session_id", "claude-code/" + conversation}}.dump()));
    EXPECT_EQ(subscribed.value("result", json()), json({{"success", true}})) << subscribed.dump();
  }
  reply = reply_to(client, request("6", "get_sessions"));
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  const json& sessions = reply["result"]["sessions"];
  ASSERT_EQ(sessions.size(), 2u) << reply.dump();
  EXPECT_EQ(sessions[0]["session_id"], "claude-code/" + id);
  EXPECT_EQ(sessions[0]["open"], true);
  EXPECT_EQ(sessions[0]["updated_at"], saved_time);
  EXPECT_EQ(sessions[1]["session_id"], "claude-code/" + unsaved);
  EXPECT_EQ(sessions[1]["open"], true);
}

// The processes whose parent is `pid`, zombies included, read from /proc.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold anything; the fields after it start behind
    // its closing parenthesis.
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(text.substr(after_name + 1));
    char state = 0;
    int parent = 0;
    if (fields >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

TEST(JsonRpc, FailedAgentStartsLeaveNoChildProcess) {
  TemporaryDirectory scratch{"tidewharf-rpc"};
  testing_support::ScopedEnvironment environment;
  struct Case {
    std::string name;
    std::string program;
    int starts;
  };
  const std::vector<Case> cases = {
      {"program missing", (scratch.path / "no-such-codex").string(), 100},
      {"program ends before the handshake", "/bin/false", 20},
  };
  for (const Case& c : cases) {
    environment.set("TIDEWHARF_CODEX", c.program);
    ServerProcess server({"--port", "0"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();
    WsClient client(port);
    // Deleting a Codex conversation starts Codex; each start fails.
    for (int i = 0; i < c.starts; ++i) {
      client.send_text(notification("delete_session", R"({"session_id":"codex/c)" + std::to_string(i) + "\"}"));
    }
    int failed = 0;
    while (failed < c.starts) {
      auto [error, text] = client.read();
      ASSERT_FALSE(error) << c.name << ": " << error.message();
      failed += json::parse(text)["method"] == "session.delete_failed";
    }
    EXPECT_EQ(children_of(server.pid()), std::vector<int>{}) << c.name;
  }
}

}  // namespace
}  // namespace tidewharf::json_rpc_test
