/*
 * Turns the program's arguments into server options, a text to print, or the first error met. One
 * pass from left to right reads each option and the value after it, and rules that involve several
 * options are checked after the pass, so their order on the command line does not matter. Apart
 * from the provider installed near the end, parsing only builds its result.
 */
#include "main/command_line.hpp"

#include "app/crypto_provider.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {

Result<std::uint16_t> parse_port(std::string_view text) {
  const Error range("The port must be between 0 and 65535.");
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Tests `text`, not `digits`, so that an empty argument and a lone "+" get different causes.
  if (text.empty()) return Error(range).caused_by("cannot parse integer from empty string");
  if (digits.empty()) return Error(range).caused_by("invalid digit found in string");
  // Digit by digit: a bad digit or an overflow is reported where it happens.
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error(range).caused_by("invalid digit found in string");
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after every digit keeps `value` at 65535 or less before the next multiplication, so
    // 32 bits cannot overflow however long the input is. For "65536" the last step gives 6553 * 10
    // + 6, which is refused.
    if (value > 65535) return Error(range).caused_by("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

std::string help_text() {
  std::string text(kVersionText);
  text +=
      "\n\n"
      "Usage: tidewharf [options]\n"
      "\n"
      "  --host <address>     Listen address (default: 127.0.0.1).\n"
      "  --port <number>      Listen port (default: 5173).\n"
      "  --tls-cert <path>    Load a TLS certificate.\n"
      "  --tls-key <path>     Load a TLS private key.\n"
      "  --tls-self-signed    Generate a self-signed certificate in memory.\n"
      "  --debug              Enable debug logging.\n"
      "  --licenses           Show open-source licenses.\n"
      "  --version            Show the version.\n"
      "  --help               Show this help.\n"
      "\n"
      "Environment:\n"
      "\n"
      "  TIDEWHARF_LIMITS     Limits in place of the program's own, as name=value pairs\n"
      "                       separated by commas: agents=256,outgoing_bytes=96MiB.\n";
  return text;
}

Result<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Null for the last argument, which is how an option without its value is noticed.
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (!is_valid_utf8(arg)) {
      return Error("Unknown option " + utf8_lossy(arg) + ". Use --help to list the options.");
    }
    if (arg == "--host") {
      if (!next) return Error("--host requires an address.");
      if (!is_valid_utf8(*next)) return Error("The listen address must be valid UTF-8.");
      // A repeated option overwrites the earlier value, so the last one counts.
      options.host = *next;
      // Steps over the value so that the loop does not read it as an option.
      ++i;
    } else if (arg == "--port") {
      if (!next) return Error("--port requires a number.");
      if (!is_valid_utf8(*next)) return Error("The port must be a number.");
      auto port = parse_port(*next);
      if (!port) return std::move(port).error();
      options.port = *port;
      ++i;
    } else if (arg == "--tls-cert") {
      if (!next) return Error("--tls-cert requires a file path.");
      // Unlike the host and port, a path is not tested for UTF-8, because file names on POSIX
      // systems may hold other bytes.
      options.tls_cert = *next;
      ++i;
    } else if (arg == "--tls-key") {
      if (!next) return Error("--tls-key requires a file path.");
      options.tls_key = *next;
      ++i;
    } else if (arg == "--tls-self-signed") {
      options.tls_self_signed = true;
    } else if (arg == "--debug") {
      // Read by the process entry before parsing.
    } else if (arg == "--help") {
      // Returns at once: arguments after this one are not looked at, while an error in an earlier
      // one has already been returned.
      return CommandLine(PrintAndExit{help_text()});
    } else if (arg == "--version") {
      return CommandLine(PrintAndExit{std::string(kVersionText) + "\n"});
    } else if (arg == "--licenses") {
      return CommandLine(PrintAndExit{std::string(licenses_text())});
    } else {
      return Error("Unknown option " + arg + ". Use --help to list the options.");
    }
  }
  if (options.tls_self_signed && (options.tls_cert || options.tls_key)) {
    return Error("--tls-self-signed cannot be combined with --tls-cert or --tls-key.");
  }
  // Reached only when the run is to serve; the options that print a text have returned before.
  install_crypto_provider();
  // True when exactly one of the two is given; both or neither pass.
  if (options.tls_cert.has_value() != options.tls_key.has_value()) {
    return Error("--tls-cert and --tls-key must be supplied together.");
  }
  return CommandLine(std::move(options));
}

}  // namespace tidewharf
