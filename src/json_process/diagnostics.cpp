/*
 * Drains the agent's standard error and keeps a bounded tail of it. The loop adds each chunk to a
 * DiagnosticTail and hands the text over through the shared tail only after the loop has ended, by
 * end of file or by a read error. Until then the shared optional is left untouched.
 */
#include "json_process/diagnostics.hpp"

#include <boost/system/system_error.hpp>

#include "json_process/json_process.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "runtime/sleep.hpp"
#include "runtime/utf8.hpp"

namespace tidewharf {

void DiagnosticTail::append(std::string_view bytes) {
  const std::size_t kept = limit_bytes("agent_diagnostics_bytes");
  // A chunk that fills the limit alone replaces everything held: with a limit of 10, a chunk of 12
  // leaves its last 10 bytes.
  if (bytes.size() >= kept) {
    bytes_.assign(bytes.substr(bytes.size() - kept));
    return;
  }
  std::size_t total = bytes_.size() + bytes.size();
  // Makes room at the front: with a limit of 10, 8 bytes held and 5 new, the oldest 3 go. The new
  // bytes are fewer than the limit here, so the count never exceeds what is held.
  if (total > kept) bytes_.erase(0, total - kept);
  bytes_.append(bytes);
}

std::string DiagnosticTail::text() const { return utf8_lossy(bytes_); }

Task<void> run_diagnostic_reader(asio::readable_pipe diagnostics, std::weak_ptr<JsonProcess> process,
                                 std::shared_ptr<std::optional<std::string>> tail, std::shared_ptr<WorkSigns> signs) {
  DiagnosticTail kept;
  // Most agents write a few lines: they keep the small buffer.
  std::string chunk(kDiagnosticReadSize, '\0');
  for (;;) {
    auto [code, count] =
        co_await diagnostics.async_read_some(asio::buffer(chunk), asio::as_tuple(use_awaitable));
    signs->note_output();
    if (code == asio::error::eof) break;
    if (code == asio::error::operation_aborted) throw boost::system::system_error(code);
    if (code) {
      // The process is locked only for this call, so the reader does not keep it alive while it
      // waits.
      if (auto owner = process.lock()) fail_pending_requests(*owner, Error::from_code(code));
      break;
    }
    if (log::enabled(log::Level::Debug)) {
      log::debug(log::Target::JsonProcess, "Process wrote diagnostic output.",
               {{"bytes", std::to_string(count)}});
    }
    kept.append(std::string_view(chunk.data(), count));
    // A full chunk suggests that more is waiting, so the next read follows without a pause, and
    // the first full one enlarges the buffer.
    if (count < chunk.size()) {
      co_await sleep_for(kDiagnosticPause);
    } else if (chunk.size() < kDiagnosticLargeReadSize) {
      chunk.resize(kDiagnosticLargeReadSize);
    }
  }
  *tail = kept.text();
}

}  // namespace tidewharf
