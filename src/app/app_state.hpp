#pragma once
// AppState: what every HTTP request handler gets, one copy per connection.

#include "runtime/shutdown_watch.hpp"

namespace tidewharf {

struct AppState {
  ShutdownReceiver shutdown;
};

}  // namespace tidewharf
