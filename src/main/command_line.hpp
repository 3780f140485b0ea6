#pragma once
// The command line: `tidewharf [options]` read into ServerOptions, or a text
// to print (help, version, licences), or one failure sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/result.hpp"

namespace tidewharf {

inline constexpr std::string_view kVersionText = "TideWharf 0.1.0";

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5173;
  std::optional<std::string> tls_cert;  // operating-system path bytes
  std::optional<std::string> tls_key;
  bool tls_self_signed = false;
};

// What the run does after parsing: serve with the options, or print a text
// and end successfully.
struct PrintAndExit {
  std::string text;
};
using CommandLine = std::variant<ServerOptions, PrintAndExit>;

// `args` are the arguments after the program path, as the system gave them.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// Parses a port as an unsigned 16-bit decimal with an optional leading "+".
Result<std::uint16_t> parse_port(std::string_view text);

std::string help_text();

// The Markdown document of licence notices, generated at build time.
std::string_view licenses_text();

}  // namespace tidewharf
