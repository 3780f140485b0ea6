#pragma once
// Loading a Codex child thread: read when the document lacks it, resumed
// while it shows as loading.

#include <string>

#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Sends "thread/read" or "thread/resume" once per thread while its reply is
// outstanding; a closed thread is never read. Refreshes the status flags
// after a request went out.
Result<void> read_codex_thread(Session& session, const std::string& thread_id);

}  // namespace tidewharf
