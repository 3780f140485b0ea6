/*
 * Answers a request that came over HTTP/2: the WebSocket path is refused, and any other path gets
 * the static file answer, rewritten as an HTTP/2 response with only those headers that have a
 * value.
 */
#include "app/http2_routes.hpp"

#include "app/static_files.hpp"

namespace tidewharf {
namespace {

// Names in the request are already lower case, so the comparison is exact and the wanted name must
// be lower case too. The first match wins; an absent field gives an empty view.
std::string_view header_value(const Http2Request& request, std::string_view lowered_name) {
  for (const auto& header : request.headers) {
    if (header.name == lowered_name) return header.value;
  }
  return {};
}

}  // namespace

Http2Response answer_http2_request(const Http2Request& request) {
  const http::verb method = http::string_to_verb(request.method);
  if (request_path(request.target) == "/ws") {
    if (method != http::verb::get) return {405, {{"allow", "GET"}}, std::string()};
    return {400, {{"content-type", "text/plain; charset=utf-8"}}, std::string("WebSocket needs HTTP/1.1.")};
  }
  StaticFileAnswer answer = answer_static_file(method, request.target, header_value(request, "if-none-match"));
  Http2Response response{static_cast<unsigned>(answer.status), {}, answer.body};
  if (!answer.content_type.empty()) response.headers.push_back({"content-type", std::string(answer.content_type)});
  if (!answer.etag.empty()) response.headers.push_back({"etag", std::move(answer.etag)});
  if (!answer.allow.empty()) response.headers.push_back({"allow", std::string(answer.allow)});
  return response;
}

}  // namespace tidewharf
