/*
 * Works out which addresses to show for a listener and logs them as URLs. A specific bound address
 * is shown as it is, while an unspecified one is expanded from the interface list. The expansion
 * takes that list as an argument, so only the logging function queries the system.
 */
#include "app/listening_urls.hpp"

#include <algorithm>

#include "runtime/log.hpp"

namespace tidewharf {

namespace ip = boost::asio::ip;

namespace {

bool excluded(const ip::address& address) {
  if (address.is_unspecified() || address.is_multicast()) return true;
  // A link-local IPv6 address works only together with a zone, which the URLs do not carry.
  return address.is_v6() && address.to_v6().is_link_local();
}

// Numeric order of the address bytes; IPv4 before IPv6.
bool endpoint_less(const ip::tcp::endpoint& a, const ip::tcp::endpoint& b) {
  if (a.address().is_v4() != b.address().is_v4()) return a.address().is_v4();
  if (a.address() != b.address()) return a.address() < b.address();
  return a.port() < b.port();
}

}  // namespace

std::vector<ip::tcp::endpoint> listening_urls(
    const ip::tcp::endpoint& bound, const Result<std::vector<platform::InterfaceAddress>>& interfaces) {
  std::vector<ip::tcp::endpoint> urls{bound};
  const ip::address address = bound.address();
  if (address.is_unspecified()) {
    // The unspecified address is no destination to open, so loopback takes its place; the port
    // stays.
    urls.front().address(address.is_v4() ? ip::address(ip::address_v4::loopback())
                                         : ip::address(ip::address_v6::loopback()));
    // When listing failed, loopback alone remains.
    if (interfaces) {
      for (const auto& entry : *interfaces) {
        if (!entry.up_or_unknown || entry.address.is_v4() != address.is_v4()) continue;
        if (excluded(entry.address)) continue;
        ip::address kept = entry.address;
        if (kept.is_v6()) {
          auto v6 = kept.to_v6();
          // The scope takes part in comparison and in the printed text; zero lets equal addresses
          // merge below.
          v6.scope_id(0);
          kept = v6;
        }
        urls.emplace_back(kept, bound.port());
      }
    }
  }
  std::sort(urls.begin(), urls.end(), endpoint_less);
  // unique removes only neighbours, so the sort must come first. Loopback often appears twice:
  // once from above and once from its interface.
  urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
  return urls;
}

std::string format_url(std::string_view scheme, const ip::tcp::endpoint& endpoint) {
  std::string url(scheme);
  url += "://";
  if (endpoint.address().is_v6()) {
    // Brackets keep the colons of the address apart from the one before the port.
    url += '[' + endpoint.address().to_string() + ']';
  } else {
    url += endpoint.address().to_string();
  }
  url += ':' + std::to_string(endpoint.port());
  return url;
}

void log_listening_urls(std::string_view scheme, const ip::tcp::endpoint& bound) {
  // Starts as an empty success, so a specific address needs no listing and causes no warning.
  Result<std::vector<platform::InterfaceAddress>> interfaces = std::vector<platform::InterfaceAddress>{};
  if (bound.address().is_unspecified()) {
    interfaces = platform::list_interface_addresses();
    if (!interfaces) {
      log::warn(log::Target::App, "Could not list network addresses.",
                {{"error", interfaces.error().display()}});
    }
  }
  std::string message = "Tidewharf is listening at";
  for (const auto& endpoint : listening_urls(bound, interfaces)) {
    message += '\n';
    message += format_url(scheme, endpoint);
  }
  log::info(log::Target::App, message);
}

}  // namespace tidewharf
