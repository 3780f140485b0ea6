// Agent output through the framing of each dialect: the reader ends with the
// output or a failure, never loops or reads past what was written, and every
// frame is a piece of the output, in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>

#include "fuzz_support.hpp"
#include "json_process/framing.hpp"

using namespace tidewharf;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ProcessProtocol protocols[] = {ProcessProtocol::JsonRpcLines, ProcessProtocol::JsonRpcContentLength,
                                       ProcessProtocol::ClaudeStream};
  const ProcessProtocol protocol = protocols[data[0] % 3];
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto& context = fuzzing::runtime().context();
  asio::readable_pipe read_end(context);
  asio::writable_pipe write_end(context);
  asio::connect_pipe(read_end, write_end);
  // The harness keeps inputs far below a pipe's buffer, so one write never blocks.
  boost::system::error_code ignored;
  asio::write(write_end, asio::buffer(output), ignored);
  write_end.close();

  std::size_t frames = 0;
  std::size_t consumed = 0;
  fuzzing::runtime().block_on([&]() -> Task<void> {
    FrameReader reader(std::move(read_end), protocol);
    for (;;) {
      Frame frame = co_await reader.read_frame();
      if (frame.kind != Frame::Kind::Message) co_return;
      ++frames;
      fuzzing::check(frames <= output.size() + 1, "the reader makes progress");
      // A frame's text is bytes of the output at or after the last frame.
      const auto found = output.find(frame.text, consumed);
      fuzzing::check(found != std::string::npos, "a frame is a piece of the output, in order",
                     std::string(frame.text.substr(0, 200)));
      consumed = found + frame.text.size();
    }
  }());
  return 0;
}
