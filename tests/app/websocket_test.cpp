#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

#include "session/client_connection.hpp"
#include "session_browser.hpp"
#include "support/scoped_limits.hpp"
#include "test_server.hpp"

namespace tidewharf::websocket_test {
namespace {

using namespace std::chrono_literals;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::ScopedLimits;
using testing_support::TestServer;
using testing_support::WsClient;
using testing_support::round_trip;
using testing_support::upgrade_request;

constexpr std::string_view kQuickPings = "ping_interval=50ms,pong_timeout=400ms";

// For tests whose client is busy writing for a while before it reads: a
// pong deadline that a starved client on a loaded machine could miss is not
// what they test.
constexpr std::string_view kPatientPongs = "pong_timeout=60min";

TEST(WebSocketUpgrade, OriginDecidesOverTheConnection) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    const char* name;
    std::string origin;
    std::string host;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"own page", "http://127.0.0.1:" + port, "127.0.0.1:" + port, 101},
      {"no Origin (command-line client)", "", "127.0.0.1:" + port, 101},
      {"localhost page", "http://LocalHost:" + port, "localhost:" + port, 101},
      {"IPv6 written two ways", "http://[::1]:" + port, "[0:0:0:0:0:0:0:1]:" + port, 101},
      {"other port", "http://127.0.0.1:1", "127.0.0.1:" + port, 403},
      {"name against address", "http://localhost:" + port, "127.0.0.1:" + port, 403},
      {"origin null", "null", "127.0.0.1:" + port, 403},
      {"missing Host with an Origin", "http://127.0.0.1:" + port, "", 403},
      {"DNS rebinding", "http://evil.example:" + port, "evil.example:" + port, 403},
  };
  for (const auto& c : cases) {
    auto response = round_trip(server.port(), upgrade_request(c.origin, c.host), /*add_host=*/false);
    EXPECT_EQ(response.result_int(), c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(response.body(), "The page origin does not match this server.") << c.name;
      EXPECT_EQ(response[http::field::content_type], "text/plain; charset=utf-8") << c.name;
    }
  }
}

TEST(WebSocketUpgrade, HandshakeDefectsAreRefusedBeforeTheOriginTest) {
  TestServer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  auto post = upgrade_request("http://evil.example", host);
  post.method(http::verb::post);
  EXPECT_EQ(round_trip(server.port(), post).result(), http::status::method_not_allowed);

  auto plain_get = testing_support::request_for(http::verb::get, "/ws");
  plain_get.set(http::field::origin, "http://evil.example");
  EXPECT_EQ(round_trip(server.port(), plain_get).result(), http::status::bad_request);

  auto old_version = upgrade_request("", host);
  old_version.set(http::field::sec_websocket_version, "8");
  auto refused = round_trip(server.port(), old_version);
  EXPECT_EQ(refused.result(), http::status::upgrade_required);
  EXPECT_EQ(refused[http::field::sec_websocket_version], "13");

  auto no_key = upgrade_request("", host);
  no_key.erase(http::field::sec_websocket_key);
  EXPECT_EQ(round_trip(server.port(), no_key).result(), http::status::bad_request);
}

TEST(WebSocketUpgrade, RefusedWith503OnceShutdownHasBegun) {
  TestServer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  WsClient open_before(server.port());

  server.begin_shutdown();
  auto response = round_trip(server.port(), upgrade_request("http://" + host, host));
  EXPECT_EQ(response.result(), http::status::service_unavailable);
  EXPECT_TRUE(response.body().empty());

  // The connection that was open ends by itself, without a close frame.
  auto [error, text] = open_before.read();
  EXPECT_TRUE(error) << text;
  EXPECT_NE(error, beast::error::timeout);
  EXPECT_NE(error, websocket::error::closed);
}

TEST(WebSocketConnection, TextFramesAreDispatchedAndBinaryFramesRefused) {
  TestServer server;
  WsClient client(server.port());

  client.send_binary(std::string("\x00\x01\x02", 3));
  auto [binary_error, binary_reply] = client.read();
  ASSERT_FALSE(binary_error) << binary_error.message();
  EXPECT_EQ(binary_reply,
            R"({"error":{"code":-32600,"message":"Send JSON-RPC as a text message."},"id":null,"jsonrpc":"2.0"})");

  // The connection stays open; requests reach the dispatcher in order.
  client.send_text(R"({"jsonrpc":"2.0","id":7,"method":"no_such_method"})");
  client.send_text(R"({"jsonrpc":"2.0","id":"eight","method":"no_such_method"})");
  auto [first_error, first] = client.read();
  auto [second_error, second] = client.read();
  ASSERT_FALSE(first_error);
  ASSERT_FALSE(second_error);
  EXPECT_EQ(first,
            R"({"error":{"code":-32601,"message":"The requested method is not available."},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(nlohmann::json::parse(second)["id"], "eight");
}

TEST(WebSocketConnection, AcceptsMessagesLargerThanTheLibraryDefault) {
  ScopedLimits patient(kPatientPongs);
  TestServer server;
  WsClient client(server.port());
  // A prompt carrying a 20 MB image, Base64-encoded.
  std::string big = R"({"jsonrpc":"2.0","id":1,"method":"session.queue_message","params":{"text":")" +
                    std::string(27 * 1024 * 1024, 'A') + "\"}}";
  client.send_text(big);
  // Reading and parsing 27 MB takes the sanitized server several seconds alone and
  // far longer on a loaded machine; the limit only guards against a hang.
  auto [error, reply] = client.read(std::chrono::minutes(3));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(nlohmann::json::parse(reply)["id"], 1);
}

TEST(WebSocketConnection, ClientThatAnswersPingsStaysOpen) {
  ScopedLimits quick(kQuickPings);
  TestServer server;
  WsClient client(server.port());
  // Answering every ping for several pong deadlines (20 pings 50 ms apart
  // outlast two): the connection stays.
  client.pump_pings(20);
  EXPECT_GE(client.pings(), 20);
  client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  auto [error, reply] = client.read();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(nlohmann::json::parse(reply)["id"], 1);
}

TEST(WebSocketConnection, ClientThatNeverPongsIsClosed) {
  ScopedLimits quick(kQuickPings);
  TestServer server;
  WsClient client(server.port());
  // Requests do not count as a sign of life; only pongs do. The client sends
  // requests but never reads, so it never answers a ping.
  // Writing fails once the server has closed the connection.
  EXPECT_TRUE(testing_support::eventually([&] {
    try {
      client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
      return false;
    } catch (const boost::system::system_error&) {
      return true;
    }
  }));
  // Whatever the server queued before closing may still arrive; then the
  // connection ends.
  boost::system::error_code error;
  while (!error) error = client.read().first;
  EXPECT_TRUE(error);
  EXPECT_NE(error, beast::error::timeout);
}

TEST(WebSocketConnection, PipelinedRepliesArriveExactlyOnceAcrossManyPings) {
  // The writer waits for texts and for its ping timer at once; a ping that
  // comes due while a text is on its way must not cost that text.
  ScopedLimits limits(std::string(kPatientPongs) + ",ping_interval=1ms");
  TestServer server;
  WsClient client(server.port());
  constexpr int kRequests = 3000;
  for (int i = 0; i < kRequests; ++i) {
    client.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"get_cwd"})");
  }
  std::vector<int> seen(kRequests, 0);
  for (int received = 0; received < kRequests; ++received) {
    auto [error, reply] = client.read();
    ASSERT_FALSE(error) << "after " << received << " replies: " << error.message();
    ++seen.at(nlohmann::json::parse(reply).at("id").get<std::size_t>());
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kRequests);
  EXPECT_GE(client.pings(), 2);
}

TEST(WebSocketConnection, BatchedRepliesKeepTheirOrderAroundLargeOnesAndPongs) {
  // Replies waiting together leave in one write, large ones on their own;
  // the pongs that answer the client's pings are written while the replies
  // are being gathered and sent. Every reply must arrive whole, once and in
  // order, and every ping must be answered.
  TestServer server;
  WsClient client(server.port());
  constexpr int kRounds = 20;
  constexpr int kPerRound = 100;
  constexpr int kPingEvery = 10;
  // The refusal of an unknown agent echoes its name: one reply in each round
  // is large (above what a batch copies), the rest are small. A round at a
  // time, so that no socket buffer fills while the client only writes.
  auto request_of = [](int i) {
    const std::string agent = i % kPerRound == 50 ? std::string(70 * 1000, '-') : "x";
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"create_session","params":{"agent_id":")" +
           agent + R"(","cwd":""}})";
  };
  for (int round = 0; round < kRounds; ++round) {
    const int first = round * kPerRound;
    for (int i = first; i < first + kPerRound; ++i) {
      client.send_text(request_of(i));
      if (i % kPingEvery == 0) client.ping();
    }
    for (int i = first; i < first + kPerRound; ++i) {
      auto [error, reply] = client.read();
      ASSERT_FALSE(error) << "after " << i << " replies: " << error.message();
      ASSERT_EQ(nlohmann::json::parse(reply).at("id"), i) << "reply " << i;
      ASSERT_EQ(reply.size() > 70 * 1000, i % kPerRound == 50) << "reply " << i;
    }
  }
  constexpr int kRequests = kRounds * kPerRound;
  EXPECT_EQ(client.pongs(), kRequests / kPingEvery);
}

TEST(WebSocketConnection, ABrowserThatStopsReadingIsClosedAtTheByteLimit) {
  {
    // The handle itself: past the limit the queue is dropped, not grown.
    ScopedLimits ten_bytes("outgoing_bytes=10B");
    auto [connection, outgoing] = open_client_connection();
    connection.send(std::string("12345"));
    connection.send(std::string("67890"));
    EXPECT_FALSE(connection.is_closed());
    connection.send(std::string("x"));
    EXPECT_TRUE(connection.is_closed());
    EXPECT_TRUE(outgoing.finished());
  }
  ScopedLimits one_mebibyte("outgoing_bytes=1MiB");
  TestServer server;
  WsClient client(server.port());
  // Each refusal echoes the 100 kB name of an unknown agent: a few hundred
  // fill whatever the two kernels buffer and then the server's limit, while
  // the client never reads.
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"create_session","params":{"agent_id":")" +
                              std::string(100 * 1000, 'i') + R"(","cwd":""}})";
  constexpr int kRequests = 400;
  for (int i = 0; i < kRequests; ++i) {
    try {
      client.send_text(request);
    } catch (const boost::system::system_error&) {
      break;  // the server has closed already
    }
  }
  // What was sent before the close may still be read; then the connection
  // ends instead of growing the server.
  boost::system::error_code error;
  int replies = 0;
  for (; !error && replies <= kRequests; ++replies) error = client.read().first;
  EXPECT_TRUE(error);
  EXPECT_NE(error, beast::error::timeout);
  EXPECT_LT(replies, kRequests);
  for (int i = 0; i < 200 && server.connections() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(WebSocketConnection, ANotificationLargerThanTheLimitLeavesRoomForTheSmallOnesAroundIt) {
  // Notifications sent before the writer takes any, as one agent line's
  // patches are; the limit is 10 bytes.
  struct Case {
    std::vector<std::size_t> sizes;
    bool closed;
  };
  const Case cases[] = {
      {{25, 4}, false},     // a large one, then the status after it
      {{4, 25}, false},     // a small one first
      {{4, 25, 1}, false},  // the large counts as 5
      {{25, 4, 2}, true},   // still bounded behind it
      {{25, 25}, true},     // two large ones are not taken together
      {{5, 5, 1}, true},
  };
  ScopedLimits ten_bytes("outgoing_bytes=10B");
  for (const Case& c : cases) {
    auto [connection, outgoing] = open_client_connection();
    for (std::size_t size : c.sizes) connection.send(std::string(size, 'x'));
    EXPECT_EQ(connection.is_closed(), c.closed) << testing::PrintToString(c.sizes);
  }
}

TEST(WebSocketConnection, TheBoundOfAllConnectionsCostsNothingPerMessageWhileItHolds) {
  ScopedLimits one_mebibyte("outgoing_bytes=1MiB,all_outgoing_bytes=1MiB");
  constexpr std::size_t kKiB = 1024;
  std::vector<std::pair<ClientConnection, QueueReceiver<SharedText>>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(open_client_connection());
  auto [streaming, streamed] = open_client_connection();
  auto [slow, slow_writer] = open_client_connection();

  // A turn's deltas, each taken by the writer as it comes, beside a thousand
  // idle connections: no queue is looked at for them.
  const std::size_t looked_before = queues_looked_at_for_bound();
  for (int i = 0; i < 5000; ++i) {
    streaming.send(std::string(100, 'x'));
    ASSERT_TRUE(streamed.take_in_flight());
    streamed.finish_in_flight();
  }
  EXPECT_EQ(queues_looked_at_for_bound(), looked_before);

  // The total counts what waits and what is being written; past the bound
  // the connection that holds the most is closed, and what it held counts no
  // more.
  slow.send(std::string(400 * kKiB, 'x'));
  ASSERT_TRUE(slow_writer.take_in_flight());
  streaming.send(std::string(300 * kKiB, 'x'));
  EXPECT_FALSE(streaming.is_closed());
  streaming.send(std::string(400 * kKiB, 'x'));
  EXPECT_TRUE(streaming.is_closed());
  EXPECT_FALSE(slow.is_closed());
  EXPECT_GT(queues_looked_at_for_bound(), looked_before);
  slow_writer.finish_in_flight();
  slow.send(std::string(900 * kKiB, 'x'));
  EXPECT_FALSE(slow.is_closed());
  for (const auto& [connection, outgoing] : idle) EXPECT_FALSE(connection.is_closed());
}

TEST(WebSocketConnection, AMessageAboveTheLimitIsRefusedWithCloseCode1009) {
  TestServer server;
  WsClient client(server.port());
  // The header of a masked text frame announcing 33 MiB, and a little of
  // its payload: the length alone decides.
  std::string header{'\x81', '\xff'};
  const std::uint64_t length = 33ull * 1024 * 1024;
  for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xff));
  header += std::string(4, '\0') + std::string(1000, 'A');
  client.send_raw(header);
  auto [error, reply] = client.read();
  EXPECT_EQ(error, websocket::error::closed) << error.message() << reply;
  EXPECT_EQ(client.close_code(), websocket::close_code::too_big);
}

// One masked frame as a client sends it (mask 0: the payload goes as it is).
std::string client_frame(unsigned char first_byte, const std::string& payload) {
  std::string bytes{static_cast<char>(first_byte), static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  return bytes + payload;
}

TEST(WebSocketConnection, AMessageOfMoreFramesThanTheLimitIsRefusedWithCloseCode1009) {
  ScopedLimits eight("websocket_message_frames=8");
  constexpr unsigned char kText = 0x01, kContinuation = 0x00, kPing = 0x09, kFinal = 0x80;
  const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"x"})";
  // The request cut into `frames` data frames, with a ping after each when
  // `pings` is set.
  auto in_frames = [&](std::size_t frames, bool pings) {
    std::string bytes;
    for (std::size_t i = 0; i < frames; ++i) {
      const std::size_t from = request.size() * i / frames;
      const std::size_t to = request.size() * (i + 1) / frames;
      const unsigned char kind = (i == 0 ? kText : kContinuation) | (i + 1 == frames ? kFinal : 0);
      bytes += client_frame(kind, request.substr(from, to - from));
      if (pings) bytes += client_frame(kPing | kFinal, "");
    }
    return bytes;
  };
  // Few enough that the server has read them all when it closes: what it
  // has not read when it closes would reset the connection, and the close
  // frame might never be read.
  std::string unfinished = client_frame(kText, "{");
  for (int i = 0; i < 20; ++i) unfinished += client_frame(kContinuation, "");
  std::string one_frame_each;
  for (int i = 0; i < 20; ++i) one_frame_each += client_frame(kText | kFinal, request);
  struct Case {
    const char* name;
    std::string bytes;
    int replies;  // none: refused
  };
  const std::vector<Case> cases = {
      {"a request in eight frames", in_frames(8, false), 1},
      {"pings between its frames are no part of it", in_frames(8, true), 1},
      {"many messages of one frame each", one_frame_each, 20},
      {"a request in nine frames", in_frames(9, false), 0},
      {"one unfinished frame and empty continuations", unfinished, 0},
  };
  TestServer server;
  for (const Case& c : cases) {
    WsClient client(server.port());
    client.send_raw(c.bytes);
    for (int i = 0; i < c.replies; ++i) {
      auto [error, reply] = client.read();
      ASSERT_FALSE(error) << c.name << ": " << error.message();
      EXPECT_EQ(nlohmann::json::parse(reply)["id"], 1) << c.name;
    }
    if (c.replies > 0) continue;
    auto [error, reply] = client.read();
    EXPECT_EQ(error, websocket::error::closed) << c.name << ": " << error.message() << reply;
    EXPECT_EQ(client.close_code(), websocket::close_code::too_big) << c.name;
  }
}

TEST(WebSocketConnection, FramesSentWithTheUpgradeRequestAreRead) {
  TestServer server;
  asio::io_context context;
  auto stream = testing_support::connect_to(context, server.port());
  stream.expires_after(20s);
  auto upgrade = upgrade_request("", "127.0.0.1:" + std::to_string(server.port()));
  upgrade.prepare_payload();
  std::ostringstream head;
  head << upgrade;
  // Two text frames in the same write as the request, before any answer
  // came.
  const std::string first = R"({"jsonrpc":"2.0","id":1,"method":"x"})";
  const std::string second = R"({"jsonrpc":"2.0","id":2,"method":"x"})";
  asio::write(stream, asio::buffer(head.str() + client_frame(0x81, first) + client_frame(0x81, second)));

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.skip(true);
  http::read_header(stream, buffer, answer);
  ASSERT_EQ(answer.get().result(), http::status::switching_protocols);
  // The server's frames are unmasked; short ones have a two-byte header.
  std::vector<std::string> replies;
  while (replies.size() < 2) {
    while (buffer.size() < 2 ||
           buffer.size() < 2 + static_cast<std::size_t>(static_cast<const unsigned char*>(buffer.data().data())[1])) {
      buffer.commit(stream.read_some(buffer.prepare(4096)));
    }
    const auto* bytes = static_cast<const char*>(buffer.data().data());
    const std::size_t length = static_cast<unsigned char>(bytes[1]);
    replies.emplace_back(bytes + 2, length);
    buffer.consume(2 + length);
  }
  EXPECT_EQ(nlohmann::json::parse(replies[0])["id"], 1);
  EXPECT_EQ(nlohmann::json::parse(replies[1])["id"], 2);
}

TEST(HttpServer, AtTheConnectionLimitIdleConnectionsMakeRoomAndBusyOnesRefuse) {
  ScopedLimits four("connections=4");
  TestServer server;
  asio::io_context context;
  // Full of connections that never send a request: the newest client is
  // still served, at the cost of the oldest idle one.
  std::vector<beast::tcp_stream> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(testing_support::connect_to(context, server.port()));
  for (int i = 0; i < 200 && server.http_connections() < 4; ++i) std::this_thread::sleep_for(20ms);
  auto page = round_trip(server.port(), testing_support::request_for(http::verb::get, "/"));
  EXPECT_EQ(page.result(), http::status::ok);
  char byte = 0;
  boost::system::error_code dropped;
  idle.front().socket().read_some(asio::buffer(&byte, 1), dropped);
  EXPECT_TRUE(dropped);
  idle.clear();

  // Full of WebSockets that have just asked for something, which are busy:
  // a new connection is closed at once.
  for (int i = 0; i < 200 && server.connections() > 0; ++i) std::this_thread::sleep_for(20ms);
  std::vector<std::unique_ptr<WsClient>> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(std::make_unique<WsClient>(server.port()));
    sockets.back()->send_text(R"({"jsonrpc":"2.0","id":1,"method":"get_cwd"})");
    ASSERT_FALSE(sockets.back()->read().first);
  }
  EXPECT_THROW(round_trip(server.port(), testing_support::request_for(http::verb::get, "/")),
               boost::system::system_error);
  // One leaves; its place is taken again.
  sockets.pop_back();
  for (int i = 0; i < 200 && server.connections() > 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(round_trip(server.port(), testing_support::request_for(http::verb::get, "/")).result(),
            http::status::ok);
}

TEST(HttpServer, AtTheConnectionLimitWebSocketsThatAskNothingMakeRoom) {
  // The server is full of WebSockets; a browser loads the page and opens its
  // own. Those that never ask, or that hold no subscription and have asked
  // nothing for http_request_timeout, are idle and make room, oldest first;
  // the others keep their places.
  enum class Occupant { unasked, asked, subscribed, asked_long_ago };
  struct Case {
    const char* name;
    Occupant occupant;
    std::string limits;
    bool room;
  };
  const std::vector<Case> cases = {
      {"never asked", Occupant::unasked, "connections=4", true},
      {"asked just now", Occupant::asked, "connections=4", false},
      {"subscribed, quiet since", Occupant::subscribed, "connections=4,http_request_timeout=1s", false},
      {"asked, quiet since, no subscription", Occupant::asked_long_ago, "connections=4,http_request_timeout=1s", true},
  };
  FakeAgents fakes(nlohmann::json::array({{{"hang", true}}}));
  for (const Case& c : cases) {
    ScopedLimits limits(c.limits);
    TestServer server;
    std::vector<std::unique_ptr<Browser>> occupants;
    for (int i = 0; i < 4; ++i) {
      occupants.push_back(std::make_unique<Browser>(server.port()));
      Browser& occupant = *occupants.back();
      if (c.occupant == Occupant::asked || c.occupant == Occupant::asked_long_ago) {
        EXPECT_TRUE(testing_support::result_of(occupant.call("get_cwd", nlohmann::json::object())).is_string());
      } else if (c.occupant == Occupant::subscribed) {
        const std::string session_id = "codex/6c8f0a2b-3d5e-4f7a-9b1c-2d3e4f5a6b7" + std::to_string(i);
        EXPECT_TRUE(occupant.call("session.subscribe", {{"session_id", session_id}}).contains("result")) << c.name;
        testing_support::whole_document(occupant.next(), session_id);
      }
    }
    auto page_loads = [&] {
      try {
        return round_trip(server.port(), testing_support::request_for(http::verb::get, "/")).result() == http::status::ok;
      } catch (const boost::system::system_error&) {
        return false;
      }
    };
    if (!c.room) {
      // Quiet for longer than the time that makes a WebSocket without a
      // subscription idle.
      if (c.occupant == Occupant::subscribed) std::this_thread::sleep_for(1500ms);
      EXPECT_FALSE(page_loads()) << c.name;
      continue;
    }
    EXPECT_TRUE(testing_support::eventually(page_loads)) << c.name;
    Browser browser(server.port());
    EXPECT_TRUE(testing_support::result_of(browser.call("get_cwd", nlohmann::json::object())).is_string()) << c.name;
    // The first occupant made room for the page.
    auto [error, text] = occupants.front()->client.read();
    EXPECT_TRUE(error) << c.name << ": " << text;
    EXPECT_NE(error, beast::error::timeout) << c.name;
  }
}

TEST(HttpServer, MisbehavingClientsCostOnlyTheirOwnConnection) {
  // Long enough for the well-behaved requests below on a loaded machine.
  ScopedLimits one_second("http_request_timeout=1s");
  TestServer server;
  asio::io_context context;

  std::vector<beast::tcp_stream> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(testing_support::connect_to(context, server.port()));

  auto half_request = testing_support::connect_to(context, server.port());
  asio::write(half_request, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));

  // Asks for the page over and over and never reads an answer.
  auto never_reads = testing_support::connect_to(context, server.port());
  std::string requests;
  for (int i = 0; i < 20000; ++i) requests += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  never_reads.socket().non_blocking(true);
  boost::system::error_code ignored;
  never_reads.socket().write_some(asio::buffer(requests), ignored);

  // Half a WebSocket frame header, then silence.
  WsClient half_frame(server.port());
  half_frame.send_raw(std::string("\x81", 1));

  // An HTTP/2 connection that says nothing after its preface.
  auto idle_http2 = testing_support::connect_to(context, server.port());
  asio::write(idle_http2, asio::buffer(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                                       std::string("\0\0\0\x04\0\0\0\0\0", 9)));

  auto malformed = testing_support::connect_to(context, server.port());
  asio::write(malformed, asio::buffer(std::string("NOT HTTP AT ALL\r\n\r\n")));
  beast::flat_buffer buffer;
  http::response<http::string_body> malformed_answer;
  http::read(malformed, buffer, malformed_answer);
  EXPECT_EQ(malformed_answer.result(), http::status::bad_request);

  auto oversized = testing_support::request_for(http::verb::get, "/");
  oversized.set("X-Filler", std::string(12 * 1024, 'x'));
  EXPECT_EQ(round_trip(server.port(), oversized).result(), http::status::request_header_fields_too_large);

  auto page = round_trip(server.port(), testing_support::request_for(http::verb::get, "/"));
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_NE(page.body().find("<title>Tidewharf</title>"), std::string::npos);

  // The stalled connections are dropped once their time is up.
  EXPECT_TRUE(testing_support::eventually([&] { return server.http_connections() == 0; }))
      << server.http_connections() << " connections stay";
}

}  // namespace
}  // namespace tidewharf::websocket_test
