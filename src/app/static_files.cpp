/*
 * Answers GET and HEAD requests from the files embedded in the program. answer_static_file decides
 * status, headers and body from the method, target and If-None-Match value alone;
 * serve_static_file takes these from the request and builds the HTTP response. The entity tag
 * comes from the file's hash, so a browser that already has the same content gets a reply without
 * a body.
 */
#include "app/static_files.hpp"

#include "app/embedded_files.hpp"

namespace tidewharf {
namespace {

std::string entity_tag(const EmbeddedFile& file) {
  static const char* const kDigits = "0123456789abcdef";
  std::string tag = "\"";
  for (auto byte : file.sha256) {
    // High half first, so the byte 0x3f adds "3f".
    tag += kDigits[byte >> 4];
    tag += kDigits[byte & 15];
  }
  return tag + "\"";
}

// True when If-None-Match lists the tag (or is "*").
bool not_modified(std::string_view if_none_match, std::string_view tag) {
  return if_none_match.find('*') != std::string_view::npos || if_none_match.find(tag) != std::string_view::npos;
}

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

StaticFileAnswer answer_static_file(http::verb method, std::string_view target, std::string_view if_none_match) {
  if (method != http::verb::get && method != http::verb::head) {
    return {http::status::method_not_allowed, kPlainText, {}, "GET, HEAD", "Method not allowed"};
  }
  std::string path(request_path(target));
  // For a target of only slashes nothing is found and the whole path is erased, which the next
  // line turns into index.html; /docs/ becomes docs/index.html.
  path.erase(0, path.find_first_not_of('/'));
  if (path.empty() || path.back() == '/') path += "index.html";
  auto file = get_embedded_file(path);
  // An unknown path gets the index page with status 200, so not found is answered only when no
  // index page is embedded.
  if (!file) file = get_embedded_file("index.html");
  if (!file) return {http::status::not_found, kPlainText, {}, {}, "Not found"};

  std::string tag = entity_tag(*file);
  if (not_modified(if_none_match, tag)) return {http::status::not_modified, {}, std::move(tag), {}, {}};
  return {http::status::ok, file->content_type, std::move(tag), {}, file->bytes};
}

http::message_generator serve_static_file(const HttpRequest& request) {
  auto if_none_match = request.find(http::field::if_none_match);
  const StaticFileAnswer answer = answer_static_file(
      request.method(), request.target(),
      if_none_match == request.end() ? std::string_view() : std::string_view(if_none_match->value()));

  http::response<http::span_body<const char>> response(answer.status, request.version());
  if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
  if (!answer.etag.empty()) response.set(http::field::etag, answer.etag);
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  response.keep_alive(request.keep_alive());
  if (answer.status != http::status::not_modified) {
    // HEAD announces the length of the body it leaves out.
    response.content_length(answer.body.size());
    // span_body refers to the bytes without copying them, and the response is written after this
    // function returns, so the bytes must outlive `answer`.
    if (request.method() != http::verb::head) response.body() = {answer.body.data(), answer.body.size()};
  }
  return response;
}

}  // namespace tidewharf
