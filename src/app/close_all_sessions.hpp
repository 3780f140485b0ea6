#pragma once
// The session side of shutdown: every open session is closed, and every
// agent process awaited, before the program ends.

#include "runtime/asio.hpp"

namespace tidewharf {

// Empties the session table and closes every session it held, all at once;
// a session already closing is awaited, not closed again. Cannot fail.
Task<void> close_all_sessions();

}  // namespace tidewharf
