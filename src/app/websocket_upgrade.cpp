/*
 * Decides whether a WebSocket upgrade request is turned away, and builds the response if so.
 * refuse_websocket first lets refuse_handshake check the method and headers, then looks at the
 * shutdown state, and last passes Origin and Host to origin_matches_host. The first check that
 * fails supplies the response and ends the sequence; an empty optional means that all of them
 * passed. The request is only read.
 */
#include "app/websocket_upgrade.hpp"

#include "app/origin_check.hpp"

namespace tidewharf {
namespace {

// Compares whole list elements and ignores case: "keep-alive, Upgrade" contains "upgrade", while
// "upgrades" does not match it.
bool has_token(std::string_view list, std::string_view token) {
  for (auto part : http::token_list(list)) {
    if (beast::iequals(part, token)) return true;
  }
  return false;
}

// A Sec-WebSocket-Key is the Base64 form of 16 bytes: 22 characters and "==".
bool valid_key(std::string_view key) {
  // The length is tested first because substr(22) throws on a shorter string. Sixteen bytes are
  // 128 bits, which at six bits a character need 22 characters, and the padding fills the last
  // group of four.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/';
    if (!base64) return false;
  }
  return true;
}

std::optional<http::message_generator> refuse_handshake(const HttpRequest& request) {
  if (request.method() != http::verb::get) {
    http::response<http::string_body> response(http::status::method_not_allowed, request.version());
    response.set(http::field::allow, "GET");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return http::message_generator(std::move(response));
  }
  auto bad = [&](std::string_view text) {
    return text_response(request, http::status::bad_request, text);
  };
  if (request.version() < 11) return bad("WebSocket needs HTTP/1.1.");
  // Indexing the request by a field it lacks gives an empty string, so an absent header fails here
  // just as an empty one does.
  if (!has_token(request[http::field::connection], "upgrade")) {
    return bad("Connection header did not include 'upgrade'.");
  }
  if (!beast::iequals(request[http::field::upgrade], "websocket")) {
    return bad("'Upgrade' header did not include 'websocket'.");
  }
  auto version = request[http::field::sec_websocket_version];
  if (version.empty()) return bad("Missing Sec-WebSocket-Version header.");
  if (version != "13") {
    http::response<http::string_body> response(http::status::upgrade_required, request.version());
    response.set(http::field::sec_websocket_version, "13");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "Unsupported Sec-WebSocket-Version.";
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return http::message_generator(std::move(response));
  }
  if (!valid_key(request[http::field::sec_websocket_key])) {
    return bad("Missing or invalid Sec-WebSocket-Key header.");
  }
  return std::nullopt;
}

// Keeps an absent header (nullopt) apart from one that is present but empty. The view points into
// the request, which must outlive it.
std::optional<std::string_view> header(const HttpRequest& request, http::field field) {
  auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return std::string_view(found->value());
}

}  // namespace

std::optional<http::message_generator> refuse_websocket(const HttpRequest& request, const AppState& state,
                                                        std::string_view listen_host) {
  if (auto refusal = refuse_handshake(request)) return refusal;
  if (state.shutdown.borrow()) {
    return text_response(request, http::status::service_unavailable, "");
  }
  if (!origin_matches_host(header(request, http::field::origin), header(request, http::field::host),
                           listen_host)) {
    return text_response(request, http::status::forbidden, "The page origin does not match this server.");
  }
  return std::nullopt;
}

}  // namespace tidewharf
