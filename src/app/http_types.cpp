/*
 * Reduces request targets to the path that handlers compare, and builds small text answers that
 * keep the request's HTTP version and keep-alive choice.
 */
#include "app/http_types.hpp"

namespace tidewharf {

std::string_view request_path(std::string_view target) {
  if (!target.empty() && target.front() != '/') {
    // Absolute form: skip "scheme://authority".
    std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::size_t path_start = target.find('/', scheme_end + 3);
    if (path_start == std::string_view::npos) return "/";
    target.remove_prefix(path_start);
  }
  return target.substr(0, target.find_first_of("?#"));
}

http::message_generator text_response(const HttpRequest& request, http::status status,
                                      std::string_view text) {
  http::response<http::string_body> response(status, request.version());
  if (!text.empty()) {
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text;
  }
  response.keep_alive(request.keep_alive());
  // Sets the Content-Length from the body, so it must follow the assignment above.
  response.prepare_payload();
  return response;
}

}  // namespace tidewharf
