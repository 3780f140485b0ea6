/*
 * Runs parse_command_line on argument lists held in memory and checks its three outcomes: server
 * options, a text to print before exiting, or an error with a sentence for the user. The first two
 * arrive as alternatives of one variant inside a result, so each test checks ok() before it looks
 * into the variant. Accepted and rejected inputs sit in tables, one row per command line, and the
 * texts are compared whole, so rewording a message means changing its row here too.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

namespace tidewharf::command_line_test {
namespace {

struct Accepted {
  std::vector<std::string> args;
  std::string host;
  std::uint16_t port;
  bool self_signed;
  // True when tls_cert holds a value at all; the path itself is not compared.
  bool has_cert;
};

TEST(CommandLine, AcceptsOptionsWithLastValueWinning) {
  // The first row pins the defaults that the other rows fall back on. A value is taken as it
  // stands even when it looks like an option: in "--host --port" the host becomes "--port" and the
  // port stays 5173.
  const Accepted cases[] = {
      {{}, "127.0.0.1", 5173, false, false},
      {{"--port", "0"}, "127.0.0.1", 0, false, false},
      {{"--port", "+8080"}, "127.0.0.1", 8080, false, false},
      {{"--port", "65535"}, "127.0.0.1", 65535, false, false},
      {{"--port", "1", "--port", "2"}, "127.0.0.1", 2, false, false},
      {{"--host", "--port"}, "--port", 5173, false, false},
      {{"--host", "::", "--debug", "--tls-self-signed"}, "::", 5173, true, false},
      {{"--tls-cert", "a.pem", "--tls-key", "k.pem"}, "127.0.0.1", 5173, false, true},
  };
  for (const Accepted& c : cases) {
    auto parsed = parse_command_line(c.args);
    ASSERT_TRUE(parsed.ok()) << parsed.error().display();
    // get_if gives null when the variant holds the print-and-exit alternative, so a wrong outcome
    // fails the assertion below instead of throwing.
    auto* options = std::get_if<ServerOptions>(&*parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->host, c.host);
    EXPECT_EQ(options->port, c.port);
    EXPECT_EQ(options->tls_self_signed, c.self_signed);
    EXPECT_EQ(options->tls_cert.has_value(), c.has_cert);
  }
}

TEST(CommandLine, RejectsWithTheExactSentence) {
  struct Rejected {
    std::vector<std::string> args;
    std::string display;
  };
  // Where two faults compete, the row fixes which one is reported. "99999a" is too large rather
  // than a bad digit, because 99999 already exceeds 65535 before the letter is reached. In the
  // last row the bad port wins over the later --help. A byte that is not UTF-8 comes back in the
  // message as U+FFFD, the bytes EF BF BD.
  const Rejected cases[] = {
      {{"--port", "65536"}, "The port must be between 0 and 65535.: number too large to fit in target type"},
      {{"--port", "99999a"}, "The port must be between 0 and 65535.: number too large to fit in target type"},
      {{"--port", "-1"}, "The port must be between 0 and 65535.: invalid digit found in string"},
      {{"--port", " 80"}, "The port must be between 0 and 65535.: invalid digit found in string"},
      {{"--port", "+"}, "The port must be between 0 and 65535.: invalid digit found in string"},
      {{"--port", "-"}, "The port must be between 0 and 65535.: invalid digit found in string"},
      {{"--port", ""}, "The port must be between 0 and 65535.: cannot parse integer from empty string"},
      {{"--port"}, "--port requires a number."},
      {{"--port", "\xFF"}, "The port must be a number."},
      {{"--host"}, "--host requires an address."},
      {{"--host", "\xFF"}, "The listen address must be valid UTF-8."},
      {{"--tls-cert"}, "--tls-cert requires a file path."},
      {{"--tls-key"}, "--tls-key requires a file path."},
      {{"--tls-self-signed", "--tls-cert", "a.pem"},
       "--tls-self-signed cannot be combined with --tls-cert or --tls-key."},
      {{"--tls-cert", "a.pem"}, "--tls-cert and --tls-key must be supplied together."},
      {{"--tls-key", "k.pem"}, "--tls-cert and --tls-key must be supplied together."},
      {{"-h"}, "Unknown option -h. Use --help to list the options."},
      {{"--HELP"}, "Unknown option --HELP. Use --help to list the options."},
      {{"--port=80"}, "Unknown option --port=80. Use --help to list the options."},
      {{"--DEBUG"}, "Unknown option --DEBUG. Use --help to list the options."},
      {{"--debug=1"}, "Unknown option --debug=1. Use --help to list the options."},
      {{"x\xFFy"}, "Unknown option x\xEF\xBF\xBDy. Use --help to list the options."},
      {{"--port", "abc", "--help"}, "The port must be between 0 and 65535.: invalid digit found in string"},
  };
  for (const Rejected& c : cases) {
    auto parsed = parse_command_line(c.args);
    // Stops the test at the first row that is accepted, since error() is read next.
    ASSERT_FALSE(parsed.ok()) << c.display;
    EXPECT_EQ(parsed.error().display(), c.display);
  }
}

// The order is what counts: "--port abc" is an error on its own, yet goes unnoticed once --help
// has come first.
TEST(CommandLine, PrintsHelpVersionAndLicensesIgnoringLaterArguments) {
  auto help = parse_command_line({"--help", "--port", "abc"});
  ASSERT_TRUE(help.ok());
  EXPECT_EQ(std::get<PrintAndExit>(*help).text,
            "TideWharf 0.1.0\n\nUsage: tidewharf [options]\n\n"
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
            "                       separated by commas: agents=256,outgoing_bytes=96MiB.\n");
  // "--bogus" after --version must not turn into an unknown option error.
  auto version = parse_command_line({"--version", "--bogus"});
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(std::get<PrintAndExit>(*version).text, "TideWharf 0.1.0\n");
  auto licenses = parse_command_line({"--licenses"});
  ASSERT_TRUE(licenses.ok());
  const std::string& text = std::get<PrintAndExit>(*licenses).text;
  EXPECT_EQ(text, std::string(licenses_text()));
  // The comparison above would hold for an empty text as well; looking for a "## " heading per
  // component shows that the notices are really in it.
  for (const char* component : {"Boost", "OpenSSL", "nlohmann/json", "spdlog", "nghttp2"}) {
    EXPECT_NE(text.find(std::string("## ") + component), std::string::npos) << component;
  }
}

}  // namespace
}  // namespace tidewharf::command_line_test
