/*
 * Decides whether a request's Origin header fits the Host it was sent to. Both headers are cut
 * into host and port by the same strict parser, and anything it cannot read counts as a mismatch.
 * The two must then name the same host and port, and that host must also be one the server expects
 * to be reached by.
 */
#include "app/origin_check.hpp"

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>

#include "runtime/asio.hpp"

namespace tidewharf {
namespace {

// The host is a view into the parsed header text, so it must not outlive that text.
struct Authority {
  std::string_view host;  // as written, brackets included
  std::optional<std::uint16_t> port;
};

bool is_visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters an authority may hold (unreserved, sub-delims, ':', '@', '[',
// ']' and percent escapes); user information is refused later.
bool is_authority_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '[':
    case ']': case '%':
      return true;
    default:
      return false;
  }
}

std::optional<std::uint16_t> parse_port_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps value at 655359 or less, so it cannot overflow however long
    // the input is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<Authority> parse_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_authority_char(c)) return std::nullopt;
  }
  if (text.find('@') != std::string_view::npos) return std::nullopt;
  Authority authority;
  std::string_view rest;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    // A closing bracket at index 1 means "[]", which holds no address.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    if (text.find('[', 1) < close) return std::nullopt;
    authority.host = text.substr(0, close + 1);
    rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
  } else {
    std::size_t colon = text.find(':');
    // Two colons without brackets, as in "::1", leave it unclear where a port would begin.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    authority.host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (authority.host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  if (!rest.empty()) {
    // The rest starts with ':' here. A bare "host:" leaves no digits and is refused, not read as a
    // missing port.
    auto port = parse_port_digits(rest.substr(1));
    if (!port) return std::nullopt;
    authority.port = port;
  }
  if (authority.host.empty()) return std::nullopt;
  return authority;
}

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

std::optional<asio::ip::address> parse_ip(std::string_view text) {
  boost::system::error_code error;
  auto address = asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

bool hosts_match(std::string_view origin_host, std::string_view host) {
  auto a = strip_brackets(origin_host);
  auto b = strip_brackets(host);
  auto ip_a = parse_ip(a);
  auto ip_b = parse_ip(b);
  // Comparing parsed addresses lets different spellings match, such as "[::1]" and
  // "[0:0:0:0:0:0:0:1]".
  if (ip_a && ip_b) return *ip_a == *ip_b;
  return equal_ignoring_case(a, b);
}

// Agreement of Origin and Host is not enough: a page loaded from any DNS name that resolves to
// this machine sends both alike. Hence only IP literals, localhost and the configured listen host
// are accepted.
bool host_is_trusted(std::string_view host, std::string_view listen_host) {
  auto bare = strip_brackets(host);
  return parse_ip(bare) || equal_ignoring_case(bare, "localhost") ||
         equal_ignoring_case(bare, strip_brackets(listen_host));
}

}  // namespace

bool origin_matches_host(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                         std::string_view listen_host) {
  // Browsers send Origin when opening a WebSocket; clients that are not browsers commonly leave it
  // out and are let through.
  if (!origin) return true;
  if (!is_visible_ascii_or_tab(*origin)) return false;

  // scheme "://" authority ["/"]
  std::size_t separator = origin->find("://");
  // This also refuses the opaque origin "null", which has no separator.
  if (separator == std::string_view::npos || separator == 0) return false;
  std::string_view scheme = origin->substr(0, separator);
  if (!is_alpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::uint16_t default_port;
  if (equal_ignoring_case(scheme, "http")) {
    default_port = 80;
  } else if (equal_ignoring_case(scheme, "https")) {
    default_port = 443;
  } else {
    return false;
  }
  std::string_view after = origin->substr(separator + 3);
  std::size_t end = after.find_first_of("/?#");
  std::string_view tail = end == std::string_view::npos ? std::string_view() : after.substr(end);
  if (!tail.empty() && tail != "/") return false;
  auto origin_authority = parse_authority(after.substr(0, end));
  if (!origin_authority) return false;

  if (!host || !is_visible_ascii_or_tab(*host)) return false;
  auto host_authority = parse_authority(*host);
  if (!host_authority) return false;

  if (!hosts_match(origin_authority->host, host_authority->host)) return false;
  if (origin_authority->port.value_or(default_port) != host_authority->port.value_or(default_port)) {
    return false;
  }
  return host_is_trusted(host_authority->host, listen_host);
}

}  // namespace tidewharf
