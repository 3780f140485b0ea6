#pragma once
// The command line: `tidewharf [options]` read into ServerOptions, or a text
// to print (help, version, licences), or one failure sentence.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/server_options.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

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
