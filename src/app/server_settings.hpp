#pragma once
// What the HTTP server is configured with besides the limits (which the
// table of limits holds, runtime/limits.hpp).

#include <string>

namespace tidewharf {

struct ServerSettings {
  // The --host value: a Host header naming it is trusted by the origin test.
  std::string listen_host = "127.0.0.1";
};

}  // namespace tidewharf
