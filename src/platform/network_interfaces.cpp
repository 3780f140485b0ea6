/*
 * Lists the IPv4 and IPv6 unicast addresses of the machine's interfaces, each with the state of
 * the interface it belongs to. Windows asks GetAdaptersAddresses and walks adapters, then their
 * addresses; other systems walk the flat list from getifaddrs. Both copy the raw address bytes
 * into Boost.Asio values, so the result holds nothing of the system's list. An interface with
 * several addresses appears several times, and one with none not at all.
 */
#include "platform/network_interfaces.hpp"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>
#else
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace tidewharf::platform {

#if defined(_WIN32)

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as the overflow code so that the loop makes its first attempt.
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // An overflowing call writes the size it needs into size, and the next attempt allocates that
    // much. Adapters can appear between two calls, so one retry may not be enough; after four
    // attempts the overflow is returned as the error.
    buffer.resize(size);
    status = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) {
    return Error::from_code(boost::system::error_code(static_cast<int>(status), boost::system::system_category()));
  }
  std::vector<InterfaceAddress> addresses;
  // The adapters and their addresses are linked inside buffer, which must stay alive and unresized
  // during the walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    bool up = adapter->OperStatus == IfOperStatusUp || adapter->OperStatus == IfOperStatusUnknown;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        boost::asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        addresses.push_back({boost::asio::ip::address_v4(bytes), up});
      } else if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        boost::asio::ip::address_v6::bytes_type bytes;
        // Only the 16 address bytes are taken; the scope id is not carried along.
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        addresses.push_back({boost::asio::ip::address_v6(bytes), up});
      }
    }
  }
  return addresses;
}

#else

Result<std::vector<InterfaceAddress>> list_interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Error::from_code(boost::system::error_code(errno, boost::system::generic_category()));
  }
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs also gives entries without an address, which must be passed over before the
    // family is read.
    if (!entry->ifa_addr) continue;
    // IFF_RUNNING is the kernel's "operational state up or unknown".
    bool up = (entry->ifa_flags & IFF_RUNNING) != 0;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      boost::asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      addresses.push_back({boost::asio::ip::address_v4(bytes), up});
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      boost::asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      addresses.push_back({boost::asio::ip::address_v6(bytes), up});
    }
  }
  // The entries belong to the list, so it is freed only after the addresses have been copied out.
  freeifaddrs(list);
  return addresses;
}

#endif

}  // namespace tidewharf::platform
