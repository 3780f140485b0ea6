#pragma once
// The Beast names the HTTP side of the server uses.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tidewharf {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

using HttpRequest = http::request<http::string_body>;

// The path of a request target without query or fragment: "/x/y" for
// "/x/y?z=1", also for an absolute-form target ("http://host/x/y").
std::string_view request_path(std::string_view target);

// A short plain-text answer (an empty body when `text` is empty).
http::message_generator text_response(const HttpRequest& request, http::status status,
                                      std::string_view text);

}  // namespace tidewharf
