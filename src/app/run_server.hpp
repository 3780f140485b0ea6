#pragma once
// run_server: the server's main task, from the command line to the end of
// the shutdown.

#include <string>
#include <vector>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// `args` are the process arguments after the program path.
Task<Result<void>> run_server(std::vector<std::string> args);

}  // namespace tidewharf
