#include "app/run_server.hpp"

#include "main/command_line.hpp"
#include "platform/console.hpp"

namespace tidewharf {

Task<Result<void>> run_server(std::vector<std::string> args) {
  auto command_line = parse_command_line(args);
  if (!command_line) co_return std::move(command_line).error();
  if (auto* print = std::get_if<PrintAndExit>(&*command_line)) {
    co_return platform::write_stdout(print->text);
  }
  // The start-up line: the only thing a normal run writes to standard output.
  if (auto written = platform::write_stdout(std::string(kVersionText) + "\n"); !written) {
    co_return written;
  }
  co_return Result<void>{};
}

}  // namespace tidewharf
