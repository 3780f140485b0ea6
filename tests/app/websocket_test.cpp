#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_server.hpp"

namespace tidewharf {
namespace {

using namespace std::chrono_literals;
using testing_support::TestServer;
using testing_support::WsClient;
using testing_support::round_trip;
using testing_support::upgrade_request;

ServerSettings quick_settings() {
  ServerSettings settings;
  settings.timings.ping_interval = 50ms;
  settings.timings.pong_timeout = 400ms;
  return settings;
}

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
  TestServer server(quick_settings());
  WsClient client(server.port());
  // Several pong deadlines long, answering every ping.
  client.pump(2s);
  EXPECT_GE(client.pings, 5);
  client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
  auto [error, reply] = client.read();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(nlohmann::json::parse(reply)["id"], 1);
}

TEST(WebSocketConnection, ClientThatNeverPongsIsClosed) {
  TestServer server(quick_settings());
  WsClient client(server.port());
  // Requests do not count as a sign of life; only pongs do. The client sends
  // requests but never reads, so it never answers a ping.
  bool write_failed = false;
  for (int i = 0; i < 50 && !write_failed; ++i) {
    try {
      client.send_text(R"({"jsonrpc":"2.0","id":1,"method":"x"})");
    } catch (const boost::system::system_error&) {
      write_failed = true;
    }
    std::this_thread::sleep_for(100ms);
  }
  // Whatever the server queued before closing may still arrive; then the
  // connection ends.
  boost::system::error_code error;
  for (int frames = 0; !error && frames < 1000; ++frames) error = client.read().first;
  EXPECT_TRUE(error);
  EXPECT_NE(error, beast::error::timeout);
}

TEST(HttpServer, MisbehavingClientsCostOnlyTheirOwnConnection) {
  ServerSettings settings;
  settings.http_timeout = 300ms;
  TestServer server(settings);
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
  asio::write(beast::get_lowest_layer(half_frame.socket), asio::buffer(std::string("\x81", 1)));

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
  for (int i = 0; i < 200 && server.http_connections() > 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server.http_connections(), 0u);
}

}  // namespace
}  // namespace tidewharf
