/*
 * Runs listening_urls on a bound address, a port and a list of interface addresses, and checks
 * which URLs come out and in what order. Each test goes through urls_of, which parses the address
 * and formats every endpoint as http. Most lists are made up with iface, so the results do not
 * depend on the machine; the last test takes the machine's real ones.
 */
#include <gtest/gtest.h>

#include "app/listening_urls.hpp"

namespace tidewharf::listening_urls_test {
namespace {

namespace ip = boost::asio::ip;

std::vector<std::string> urls_of(const std::string& bound, std::uint16_t port,
                                 const Result<std::vector<platform::InterfaceAddress>>& interfaces) {
  std::vector<std::string> texts;
  for (const auto& endpoint : listening_urls({ip::make_address(bound), port}, interfaces)) {
    texts.push_back(format_url("http", endpoint));
  }
  return texts;
}

platform::InterfaceAddress iface(const char* address, bool up = true) {
  return {ip::make_address(address), up};
}

TEST(ListeningUrls, SpecificAddressIsTheOnlyUrl) {
  // This interface must not show up below: a server bound to one address is reachable at that one
  // only.
  std::vector<platform::InterfaceAddress> machine = {iface("192.168.1.20")};
  EXPECT_EQ(urls_of("127.0.0.1", 5173, machine), std::vector<std::string>{"http://127.0.0.1:5173"});
  EXPECT_EQ(urls_of("::1", 5173, machine), std::vector<std::string>{"http://[::1]:5173"});
}

TEST(ListeningUrls, UnspecifiedIPv4ListsLoopbackThenInterfacesSorted) {
  std::vector<platform::InterfaceAddress> machine = {
      iface("192.168.1.20"), iface("127.0.0.1"), iface("10.0.0.7", false), iface("224.0.0.251"),
      iface("::1"),          iface("0.0.0.0"),   iface("172.17.0.1")};
  EXPECT_EQ(urls_of("0.0.0.0", 5173, machine),
            (std::vector<std::string>{"http://127.0.0.1:5173", "http://172.17.0.1:5173",
                                      "http://192.168.1.20:5173"}));
}

TEST(ListeningUrls, UnspecifiedIPv6SkipsLinkLocalAndMulticast) {
  std::vector<platform::InterfaceAddress> machine = {
      iface("fe80::1c2b:3aff:fe4d:5e6f"), iface("2001:db8::5"), iface("fd00::2"), iface("ff02::1"),
      iface("::1"), iface("192.168.1.20"), iface("::")};
  // The IPv4 interface is left out here, although the bound address is unspecified.
  EXPECT_EQ(urls_of("::", 8080, machine),
            (std::vector<std::string>{"http://[::1]:8080", "http://[2001:db8::5]:8080",
                                      "http://[fd00::2]:8080"}));
}

TEST(ListeningUrls, FailedEnumerationLeavesLoopbackOnly) {
  Result<std::vector<platform::InterfaceAddress>> failed = Error("Operation not permitted");
  EXPECT_EQ(urls_of("0.0.0.0", 5173, failed), std::vector<std::string>{"http://127.0.0.1:5173"});
}

TEST(ListeningUrls, RealInterfacesOfThisMachineIncludeLoopback) {
  auto machine = platform::list_interface_addresses();
  ASSERT_TRUE(machine) << machine.error().display();
  auto urls = urls_of("0.0.0.0", 1, machine);
  ASSERT_FALSE(urls.empty());
  // Only the first URL is certain, as the rest vary by machine.
  EXPECT_EQ(urls.front(), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace tidewharf::listening_urls_test
