#include "json_process/writer.hpp"

#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "json_process/json_process.hpp"

namespace tidewharf {

Task<void> run_writer(asio::writable_pipe input, QueueReceiver<std::string> outgoing,
                      std::weak_ptr<JsonProcess> process) {
  for (;;) {
    co_await outgoing.ready();
    std::optional<std::string> framed = outgoing.take_in_flight();
    if (!framed) co_return;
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
