/*
 * Runs one table of Origin and Host header pairs through origin_matches_host and compares each
 * verdict with the expected one. The rows pin two conditions that both have to hold when an Origin
 * is present: it must name the same host and port as Host, and that host must be an address,
 * localhost or the listen host. A request without an Origin passes whatever its Host. Rows share
 * no state, so their order carries no meaning and a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/origin_check.hpp"

namespace tidewharf::origin_check_test {
namespace {

// Rows fill this aggregate by position, so reordering the fields would change what they mean. The
// defaulted field stays last so that most rows can leave it out.
struct OriginCase {
  const char* name;
  // nullopt stands for an absent header and differs from an empty one: no origin is accepted,
  // while "" is refused.
  std::optional<std::string> origin;
  std::optional<std::string> host;
  bool accepted;
  std::string listen_host = "127.0.0.1";
};

TEST(OriginMatchesHost, FollowsTheOriginTable) {
  const std::vector<OriginCase> cases = {
      {"page served by this server", "http://127.0.0.1:5173", "127.0.0.1:5173", true},
      {"trailing slash after the authority", "http://127.0.0.1:5173/", "127.0.0.1:5173", true},
      {"no origin: not a browser", std::nullopt, "127.0.0.1:5173", true},
      {"no origin and no host", std::nullopt, std::nullopt, true},
      {"http default port on both sides", "http://127.0.0.1", "127.0.0.1:80", true},
      {"http default port against another port", "http://127.0.0.1", "127.0.0.1:5173", false},
      {"https default port on both sides", "https://localhost", "localhost", true},
      {"https default port against an explicit 443", "HTTPS://localhost", "localhost:443", true},
      {"origin host in capitals", "http://LOCALHOST:5173", "localhost:5173", true},
      {"name never matches an address", "http://localhost:5173", "127.0.0.1:5173", false},
      {"address never matches a name", "http://127.0.0.1:5173", "localhost:5173", false},
      {"same IPv6 address written two ways", "http://[::1]:5173", "[0:0:0:0:0:0:0:1]:5173", true},
      {"IPv4 against IPv4-mapped IPv6", "http://127.0.0.1:5173", "[::ffff:127.0.0.1]:5173", false},
      {"other port", "http://127.0.0.1:5174", "127.0.0.1:5173", false},
      {"other address", "http://127.0.0.2:5173", "127.0.0.1:5173", false},
      {"path other than /", "http://127.0.0.1:5173/app", "127.0.0.1:5173", false},
      {"query", "http://127.0.0.1:5173?x=1", "127.0.0.1:5173", false},
      {"query after slash", "http://127.0.0.1:5173/?x=1", "127.0.0.1:5173", false},
      {"fragment", "http://127.0.0.1:5173#top", "127.0.0.1:5173", false},
      {"user information", "http://user@127.0.0.1:5173", "127.0.0.1:5173", false},
      {"user information in Host", "http://127.0.0.1:5173", "user@127.0.0.1:5173", false},
      {"scheme ws", "ws://127.0.0.1:5173", "127.0.0.1:5173", false},
      {"scheme file", "file:///home/user/page.html", "127.0.0.1:5173", false},
      {"the value null", "null", "127.0.0.1:5173", false},
      {"empty origin", "", "127.0.0.1:5173", false},
      {"no authority", "http://", "127.0.0.1:5173", false},
      {"empty host with a port", "http://:5173", ":5173", false},
      {"empty brackets", "http://[]:5173", "[]:5173", false},
      {"port out of range", "http://127.0.0.1:65536", "127.0.0.1:65536", false},
      {"port not a number", "http://127.0.0.1:x", "127.0.0.1:5173", false},
      {"empty port", "http://127.0.0.1:", "127.0.0.1:80", false},
      {"non-ASCII origin", "http://caf\xc3\xa9.example", "caf\xc3\xa9.example", false},
      {"control character in Host", "http://127.0.0.1:5173", "127.0.0.1:5173\x01", false},
      {"missing Host with an Origin", "http://127.0.0.1:5173", std::nullopt, false},
      {"empty Host", "http://127.0.0.1:5173", "", false},
      // A hostile page whose name resolves to this machine matches itself; its
      // Host is neither an address, localhost nor the listen host.
      {"DNS rebinding", "http://evil.example:5173", "evil.example:5173", false},
      {"DNS rebinding in capitals", "http://EVIL.example:5173", "evil.EXAMPLE:5173", false},
      {"subdomain of localhost is not localhost", "http://a.localhost:5173", "a.localhost:5173", false},
      {"the listen host by name", "http://Wharf.lan:5173", "wharf.LAN:5173", true, "wharf.lan"},
      {"another name than the listen host", "http://other.lan:5173", "other.lan:5173", false, "wharf.lan"},
      {"an address while listening on a name", "http://192.168.1.20:5173", "192.168.1.20:5173", true,
       "wharf.lan"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row starts with both absent; the views point into the
    // row's strings, which outlive the call.
    std::optional<std::string_view> origin, host;
    if (c.origin) origin = *c.origin;
    if (c.host) host = *c.host;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // name tells which row failed.
    EXPECT_EQ(origin_matches_host(origin, host, c.listen_host), c.accepted) << c.name;
  }
}

}  // namespace
}  // namespace tidewharf::origin_check_test
