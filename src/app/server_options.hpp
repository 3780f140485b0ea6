#pragma once
// ServerOptions: what the command line asks of the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidewharf {

inline constexpr std::string_view kVersionText = "TideWharf 0.1.0";

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5173;
  std::optional<std::string> tls_cert;  // operating-system path bytes
  std::optional<std::string> tls_key;
  bool tls_self_signed = false;
};

}  // namespace tidewharf
