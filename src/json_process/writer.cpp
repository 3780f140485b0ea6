#include "json_process/writer.hpp"

#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "json_process/framing.hpp"
#include "json_process/json_process.hpp"
#include "runtime/json_text.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {
namespace {

// A long message (a prompt of megabytes) is written out on the blocking
// pool, so that escaping it holds no other session up.
Task<Result<std::string>> frame(nlohmann::json message, ProcessProtocol protocol) {
  if (!json_strings_reach(message, kLongJsonBytes)) co_return frame_message(message, protocol);
  co_return co_await run_blocking([message = std::move(message), protocol] { return frame_message(message, protocol); });
}

}  // namespace

Task<void> run_writer(asio::writable_pipe input, QueueReceiver<nlohmann::json> outgoing,
                      std::weak_ptr<JsonProcess> process, ProcessProtocol protocol) {
  while (auto message = co_await outgoing.receive()) {
    Result<std::string> framed = co_await frame(std::move(*message), protocol);
    if (!framed) {
      if (auto owner = process.lock()) fail_pending_requests(*owner, framed.error());
      co_return;
    }
    auto [code, written] =
        co_await asio::async_write(input, asio::buffer(*framed), asio::as_tuple(use_awaitable));
    if (code == asio::error::operation_aborted) throw boost::system::system_error(code);
    if (code || written < framed->size()) {
      Error failure = code ? Error::from_code(code) : Error("write zero", ErrorKind::WriteZero);
      if (auto owner = process.lock()) fail_pending_requests(*owner, failure);
      co_return;
    }
  }
}

}  // namespace tidewharf
