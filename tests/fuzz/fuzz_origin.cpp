// The Origin and Host check of the WebSocket upgrade on any pair of header
// values: it never fails, is deterministic, and lets through no Origin whose
// Host names a machine other than an address, localhost or the listen host.

#include <cstddef>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "app/origin_check.hpp"
#include "fuzz_support.hpp"
#include "runtime/asio.hpp"

using namespace tidewharf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // origin NUL host NUL listen host; a missing part is a missing header.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> parts[3];
  std::size_t start = 0;
  for (auto& part : parts) {
    if (start > input.size()) break;
    const std::size_t end = std::min(input.find('\0', start), input.size());
    part = input.substr(start, end - start);
    start = end + 1;
  }
  const std::string_view listen_host = parts[2].value_or("127.0.0.1");
  const bool allowed = origin_matches_host(parts[0], parts[1], listen_host);
  fuzzing::check(allowed == origin_matches_host(parts[0], parts[1], listen_host), "the check is deterministic");
  // With an Origin, a page served under another name never passes, whatever
  // its Origin says: the Host must be an address, localhost or the listen host.
  if (allowed && parts[0] && parts[1]) {
    const std::string_view host = *parts[1];
    std::string name(host.starts_with('[') ? host.substr(0, host.find(']') + 1) : host.substr(0, host.find(':')));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The listen host may be written with the brackets of an IPv6 literal.
    std::string listen(listen_host);
    while (!listen.empty() && (listen.front() == '[' || listen.front() == ']')) listen.erase(0, 1);
    while (!listen.empty() && (listen.back() == '[' || listen.back() == ']')) listen.pop_back();
    for (char& c : listen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    boost::system::error_code not_address;
    asio::ip::make_address(name, not_address);
    fuzzing::check(name.starts_with('[') || !not_address || name == "localhost" || name == listen,
                   "an Origin passes only with a Host that is an address, localhost or the listen host", host);
  }
  return 0;
}
