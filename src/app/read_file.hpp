#pragma once
// session.read_file: a subscribed browser fetches a file named relative to
// one thread's working directory. The request is checked on the server's
// thread (parse_read_file_params); the file is read by a task.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/request_id.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/client_connection.hpp"

namespace tidewharf {

// A checked request, ready for the reading task. It holds no handle of the
// session, so a session that closes meanwhile does not stop the read.
struct PreparedRead {
  std::optional<std::string> working_directory;  // the thread's cwd, when it has one
  std::string path;                              // as the browser gave it, not empty
};

// Checks `params` (null when absent) and finds the session, which
// `connection` must subscribe to. Failures carry the text of the -32602 reply.
Result<PreparedRead> parse_read_file_params(const nlohmann::json& params, const ClientConnection& connection);

// Reads the file on the blocking pool and replies once (a file larger than
// the read_file_bytes limit is refused): {"data_base64",
// "mime_type"}, or -32000 with the failure and its causes.
Task<void> read_file(PreparedRead read, RequestId id, ClientConnection connection);

}  // namespace tidewharf
