// The process entry: log level from the raw command line, the console log,
// the command line, the limits the environment names, the one-thread
// runtime, run_server, and the exit code.

#include <exception>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/run_server.hpp"
#include "main/command_line.hpp"
#include "platform/console.hpp"
#include "platform/program_search.hpp"
#include "platform/return_free_memory.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  using namespace tidewharf;
  platform::return_large_blocks_when_freed();
  std::vector<std::string> args;
  bool debug = false;
  for (int i = 0; i < argc; ++i) {
    if (!debug && std::string_view(argv[i]) == "--debug") debug = true;
    if (i > 0) args.emplace_back(argv[i]);
  }
  log::install(debug ? log::Level::Debug : log::Level::Info);
  platform::ignore_broken_pipe_signal();

  Result<void> outcome;
  try {
    auto command_line = parse_command_line(args);
    if (!command_line) {
      outcome = std::move(command_line).error();
    } else if (auto* print = std::get_if<PrintAndExit>(&*command_line)) {
      outcome = platform::write_stdout(print->text);
    } else if (auto overridden = override_limits(platform::environment_variable(kLimitsVariable).value_or(""));
               !overridden) {
      outcome = Error(std::string(kLimitsVariable) + " is not understood.").caused_by(std::move(overridden).error());
    } else {
      Runtime runtime;
      outcome = runtime.block_on(run_server(std::get<ServerOptions>(std::move(*command_line))));
    }
  } catch (const std::exception& failure) {
    outcome = Error(failure.what());
  }
  if (outcome.ok()) return 0;
  // A reader that closed our output early is not a failure of ours.
  if (outcome.error().has_kind(ErrorKind::BrokenPipe)) return 0;
  log::error(log::Target::Tidewharf, outcome.error().display());
  return 1;
}
