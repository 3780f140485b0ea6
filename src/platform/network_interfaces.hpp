#pragma once
// The addresses of the machine's network interfaces.

#include <boost/asio/ip/address.hpp>
#include <vector>

#include "runtime/result.hpp"

namespace tidewharf::platform {

struct InterfaceAddress {
  boost::asio::ip::address address;
  // The interface is operationally up, or the system does not know.
  bool up_or_unknown = true;
};

Result<std::vector<InterfaceAddress>> list_interface_addresses();

}  // namespace tidewharf::platform
