// The real program on --port 0: its log, its routes and its Ctrl-C.

#include <gtest/gtest.h>

#include <regex>

#include "app/embedded_files.hpp"
#include "server_process.hpp"
#include "test_server.hpp"

namespace tidewharf {
namespace {

using testing_support::ServerProcess;
using testing_support::round_trip;
using testing_support::request_for;

TEST(ServerProcess, ServesTheClientAndEndsOnCtrlC) {
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();

  auto index = get_embedded_file("index.html");
  ASSERT_TRUE(index);
  for (const char* path : {"/", "/x/y", "/index.html", "/some/client/route?tab=2"}) {
    auto response = round_trip(port, request_for(http::verb::get, path));
    EXPECT_EQ(response.result(), http::status::ok) << path;
    EXPECT_EQ(response.body(), index->bytes) << path;
    EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8") << path;
  }
  for (const auto& file : embedded_files()) {
    auto response = round_trip(port, request_for(http::verb::get, "/" + std::string(file.path)));
    EXPECT_EQ(response.result(), http::status::ok) << file.path;
    EXPECT_EQ(response[http::field::content_type], file.content_type) << file.path;
    EXPECT_EQ(response.body(), file.bytes) << file.path;

    // A client that already holds this version is told so.
    auto again = request_for(http::verb::get, "/" + std::string(file.path));
    again.set(http::field::if_none_match, response[http::field::etag]);
    EXPECT_EQ(round_trip(port, again).result(), http::status::not_modified) << file.path;
  }

  auto head = round_trip(port, request_for(http::verb::head, "/"));
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length], std::to_string(index->bytes.size()));

  auto post_page = round_trip(port, request_for(http::verb::post, "/index.html"));
  EXPECT_EQ(post_page.result(), http::status::method_not_allowed);
  EXPECT_EQ(post_page.body(), "Method not allowed");
  EXPECT_EQ(round_trip(port, request_for(http::verb::post, "/ws")).result(), http::status::method_not_allowed);
  EXPECT_EQ(round_trip(port, request_for(http::verb::get, "/ws")).result(), http::status::bad_request);

  // A browser connected during Ctrl-C sees its connection end.
  testing_support::WsClient browser(port);
  server.interrupt();
  auto [error, text] = browser.read();
  EXPECT_TRUE(error) << text;
  EXPECT_NE(error, beast::error::timeout);

  EXPECT_EQ(server.wait(), 0) << server.log();
  EXPECT_NE(server.log().find(" INFO Tidewharf is shutting down.\n"), std::string::npos) << server.log();
}

TEST(ServerProcess, BindFailureEndsTheRunWithCode1) {
  asio::io_context context;
  asio::ip::tcp::acceptor taken(context, {asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(taken.local_endpoint().port());

  ServerProcess server({"--host", "127.0.0.1", "--port", port});
  EXPECT_EQ(server.wait(), 1);
  EXPECT_NE(server.log().find("ERROR Could not bind the listen address.: "), std::string::npos) << server.log();
  EXPECT_EQ(server.log().find("listening at"), std::string::npos) << server.log();
}

TEST(ServerProcess, UnspecifiedAddressListsLoopbackFirst) {
  ServerProcess server({"--host", "0.0.0.0", "--port", "0"});
  ASSERT_TRUE(server.wait_for_log("Tidewharf is listening at\nhttp://127.0.0.1:")) << server.log();
  // SIGTERM ends the run like Ctrl-C.
  server.terminate_politely();
  EXPECT_EQ(server.wait(), 0);
  EXPECT_NE(server.log().find("Tidewharf is shutting down."), std::string::npos) << server.log();
  // One URL per line, each with the same port, none of them 0.0.0.0.
  std::regex url_line(R"(\nhttp://[0-9.]+:\d+)");
  auto begin = std::sregex_iterator(server.log().begin(), server.log().end(), url_line);
  EXPECT_GE(std::distance(begin, std::sregex_iterator()), 1);
  EXPECT_EQ(server.log().find("0.0.0.0"), std::string::npos);
}

}  // namespace
}  // namespace tidewharf
