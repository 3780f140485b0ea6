#pragma once
// The URLs logged at start-up: the bound address, and when it is the
// unspecified address, loopback plus every address of the machine's
// interfaces of the same family.

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// Sorted (address byte by byte, then port) and without duplicates.
std::vector<boost::asio::ip::tcp::endpoint> listening_urls(
    const boost::asio::ip::tcp::endpoint& bound,
    const Result<std::vector<platform::InterfaceAddress>>& interfaces);

// "http://127.0.0.1:5173", "http://[::1]:5173".
std::string format_url(std::string_view scheme, const boost::asio::ip::tcp::endpoint& endpoint);

// Lists the interfaces when needed (a failure is logged as a warning) and logs
// "Tidewharf is listening at" followed by one URL per line.
void log_listening_urls(std::string_view scheme, const boost::asio::ip::tcp::endpoint& bound);

}  // namespace tidewharf
