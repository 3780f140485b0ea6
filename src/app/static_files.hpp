#pragma once
// The static-file service: every path except /ws, answered from the embedded
// browser client, the same way over HTTP/1.1 and HTTP/2.

#include <string>
#include <string_view>

#include "app/http_types.hpp"

namespace tidewharf {

// What the service answers, whatever carries it. The views point into the
// embedded files or into constant texts, so they outlive every connection.
struct StaticFileAnswer {
  http::status status = http::status::ok;
  std::string_view content_type;  // empty: no Content-Type field
  std::string etag;               // empty: no ETag field
  std::string_view allow;         // the Allow field of a 405
  std::string_view body;          // also for HEAD: the carrier leaves it out
};

// GET and HEAD get the file the path names, or "index.html" with status 200
// when it names none (the client interprets any path itself), or 304 when
// `if_none_match` (empty when absent) already lists its tag; other methods
// get 405 "Method not allowed".
StaticFileAnswer answer_static_file(http::verb method, std::string_view target, std::string_view if_none_match);

// The same answer as an HTTP/1.1 response to `request`.
http::message_generator serve_static_file(const HttpRequest& request);

}  // namespace tidewharf
