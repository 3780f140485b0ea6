#pragma once
// The static-file service: every path except /ws, answered from the embedded
// browser client.

#include "app/http_types.hpp"

namespace tidewharf {

// GET and HEAD get the file the path names, or "index.html" with status 200
// when it names none (the client interprets any path itself); other methods
// get 405 "Method not allowed".
http::message_generator serve_static_file(const HttpRequest& request);

}  // namespace tidewharf
