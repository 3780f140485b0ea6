#include "json_process/writer.hpp"

#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "json_process/framing.hpp"
#include "json_process/json_process.hpp"
#include "runtime/run_blocking.hpp"

namespace tidewharf {
namespace {

// The bytes to write: a long message is framed on the blocking pool, so that
// escaping it holds no other session up.
Task<Result<std::string>> framed_bytes(OutgoingMessage message, ProcessProtocol protocol) {
  if (auto* framed = std::get_if<std::string>(&message.content)) co_return std::move(*framed);
  // Named, not built inside the awaited call: g++ 12 destroys such a
  // temporary twice.
  auto frame = [value = std::get<nlohmann::json>(std::move(message.content)), protocol] {
    return frame_message(value, protocol);
  };
  co_return co_await run_blocking(std::move(frame));
}

}  // namespace

Task<void> run_writer(asio::writable_pipe input, QueueReceiver<OutgoingMessage> outgoing,
                      std::weak_ptr<JsonProcess> process, ProcessProtocol protocol) {
  for (;;) {
    co_await outgoing.ready();
    std::optional<OutgoingMessage> message = outgoing.take_in_flight();
    if (!message) co_return;
    Result<std::string> framed = co_await framed_bytes(std::move(*message), protocol);
    if (!framed) {
      if (auto owner = process.lock()) fail_pending_requests(*owner, framed.error());
      co_return;
    }
    auto [code, written] =
        co_await asio::async_write(input, asio::buffer(*framed), asio::as_tuple(use_awaitable));
    outgoing.finish_in_flight();
    if (code == asio::error::operation_aborted) throw boost::system::system_error(code);
    if (code || written < framed->size()) {
      Error failure = code ? Error::from_code(code) : Error("write zero", ErrorKind::WriteZero);
      if (auto owner = process.lock()) fail_pending_requests(*owner, failure);
      co_return;
    }
  }
}

}  // namespace tidewharf
