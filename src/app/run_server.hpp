#pragma once
// run_server: the server's main task, from the parsed options to the end of
// the shutdown.

#include "app/server_options.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

Task<Result<void>> run_server(ServerOptions options);

}  // namespace tidewharf
