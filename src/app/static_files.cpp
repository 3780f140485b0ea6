#include "app/static_files.hpp"

#include <string>

#include "app/embedded_files.hpp"

namespace tidewharf {
namespace {

std::string entity_tag(const EmbeddedFile& file) {
  static const char* const kDigits = "0123456789abcdef";
  std::string tag = "\"";
  for (auto byte : file.sha256) {
    tag += kDigits[byte >> 4];
    tag += kDigits[byte & 15];
  }
  return tag + "\"";
}

// True when If-None-Match lists the tag (or is "*").
bool not_modified(const HttpRequest& request, std::string_view tag) {
  auto header = request.find(http::field::if_none_match);
  if (header == request.end()) return false;
  std::string_view value = header->value();
  return value.find('*') != std::string_view::npos || value.find(tag) != std::string_view::npos;
}

}  // namespace

http::message_generator serve_static_file(const HttpRequest& request) {
  const bool head = request.method() == http::verb::head;
  if (request.method() != http::verb::get && !head) {
    http::response<http::string_body> response(http::status::method_not_allowed, request.version());
    response.set(http::field::allow, "GET, HEAD");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Method not allowed";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  }

  std::string path(request_path(request.target()));
  path.erase(0, path.find_first_not_of('/'));
  if (path.empty() || path.back() == '/') path += "index.html";
  auto file = get_embedded_file(path);
  if (!file) file = get_embedded_file("index.html");
  if (!file) return text_response(request, http::status::not_found, "Not found");

  const std::string tag = entity_tag(*file);
  if (not_modified(request, tag)) {
    http::response<http::empty_body> response(http::status::not_modified, request.version());
    response.set(http::field::etag, tag);
    response.keep_alive(request.keep_alive());
    return response;
  }
  http::response<http::span_body<const char>> response(http::status::ok, request.version());
  response.set(http::field::content_type, file->content_type);
  response.set(http::field::etag, tag);
  response.keep_alive(request.keep_alive());
  response.content_length(file->bytes.size());
  if (!head) response.body() = {file->bytes.data(), file->bytes.size()};
  return response;
}

}  // namespace tidewharf
