/*
 * Checks both directions of the message framing: bytes cut into frames, and messages turned into
 * bytes. For reading, a real pipe is filled, its write end is closed, and a FrameReader on the
 * other end is asked for frames until it reports the end or an error. The table tests share one
 * helper that turns this into a list of strings, so a case is just input bytes and the list
 * expected from them. The test of a frame's own memory drives the reader itself, because it
 * compares addresses as well as text. Writing needs no pipe: frame_message returns the bytes,
 * which are compared directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <boost/asio/connect_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/asio/write.hpp>

#include "json_process/framing.hpp"
#include "runtime/spawn_task.hpp"
#include "support/run_async.hpp"

namespace tidewharf::framing_test {
namespace {

using testing_support::run_async;

// Everything read_frame makes of `bytes` written to a pipe that then closes:
// "message text", "end" or "error: <text with causes>".
std::vector<std::string> frames_of(ProcessProtocol protocol, std::string bytes) {
  return run_async([&]() -> Task<std::vector<std::string>> {
    auto executor = co_await asio::this_coro::executor;
    asio::readable_pipe output(executor);
    asio::writable_pipe input(executor);
    asio::connect_pipe(output, input);
    // Written while the frames are read: more than a pipe holds would block
    // a write made first.
    auto writer = spawn_task([](asio::writable_pipe input, std::string bytes) -> Task<void> {
      // The buffer only points into `bytes`, so the text is a parameter of this coroutine and
      // lives in its frame until the write is done. The lambda captures nothing, since its closure
      // is gone once the call has returned.
      co_await asio::async_write(input, asio::buffer(bytes), use_awaitable);
      input.close();
    }(std::move(input), std::move(bytes)));
    // The reader takes the read end over. The write end was moved into the writer task, so closing
    // it there is what lets the reader see the end of its input.
    FrameReader frames(std::move(output), protocol);
    std::vector<std::string> seen;
    for (;;) {
      Frame frame = co_await frames.read_frame();
      if (frame.kind == Frame::Kind::Message) {
        // Copied into a string at once, before the next read_frame can reuse the memory the text
        // was read into.
        seen.emplace_back(frame.text);
        continue;
      }
      // Whatever is not a message ends the list, so a case sees at most one "end" or "error: ...",
      // and it comes last. The error is looked into only when the kind is not End.
      seen.push_back(frame.kind == Frame::Kind::End ? "end" : "error: " + frame.error->display());
      // Bytes that are not text, and messages above the cap, are invalid data.
      if (frame.error) {
        // The comparison below works in both directions: these two failures must be of kind
        // InvalidData, and all others, such as a missing or duplicate header, must be of another
        // kind.
        bool invalid_data = frame.error->message() == "stream did not contain valid UTF-8" ||
                            frame.error->message().find("larger than") != std::string::npos;
        EXPECT_EQ(frame.error->kind() == ErrorKind::InvalidData, invalid_data) << frame.error->message();
      }
      break;
    }
    // After an error the reader stops with input possibly left unread, and a writer blocked on a
    // full pipe would then never finish. Aborting first lets the join return in that case too.
    writer.abort();
    co_await writer.join();
    co_return seen;
  });
}

// One row of a table: the raw bytes the process writes before it closes its output, and the
// complete list frames_of must give for them, the closing "end" or error included.
struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> frames;
};

// Each row breaks or bends one thing. Some numbers sit right at an edge: 18446744073709551616 is
// 2^64, one more than 64 bits hold, and 268435457 is 256 * 1024 * 1024 + 1, one byte above the
// cap. The row that announces 9 bytes and sends two bad ones shows that the UTF-8 error wins over
// the early close.
TEST(ContentLengthFraming, ReadsHeaderBlocksAsTheyComeAndRefusesBrokenOnes) {
  // The start shared by the rows with a bad value. Only the number that does not fit carries a
  // cause, which display() appends after a colon.
  const std::string invalid = "error: The process sent an invalid Content-Length.";
  const std::vector<FramingCase> cases = {
      {"plain", "Content-Length: 2\r\n\r\n{}", {"{}", "end"}},
      {"lower case, no blank", "content-length:2\r\n\r\n[]", {"[]", "end"}},
      {"upper case, blanks around", "CONTENT-LENGTH: \t2 \r\n\r\n{}", {"{}", "end"}},
      {"leading zeros", "Content-Length: 002\r\n\r\n{}", {"{}", "end"}},
      {"other headers around", "X-A: 1\r\nContent-Length: 2\r\nContent-Type: x\r\n\r\n{}", {"{}", "end"}},
      {"two messages", "Content-Length: 1\r\n\r\n1Content-Length: 1\r\n\r\n2", {"1", "2", "end"}},
      {"nothing at all", "", {"end"}},
      {"blank before the colon", "Content-Length : 2\r\n\r\n{}",
       {"error: The process sent a message without Content-Length."}},
      {"only the empty line", "\r\n", {"error: The process sent a message without Content-Length."}},
      {"plus sign", "Content-Length: +2\r\n\r\n{}", {invalid}},
      {"exponent", "Content-Length: 1e1\r\n\r\n{}", {invalid}},
      {"decimal point", "Content-Length: 2.0\r\n\r\n{}", {invalid}},
      {"no value", "Content-Length:\r\n\r\n{}", {invalid}},
      {"too large", "Content-Length: 18446744073709551616\r\n\r\n",
       {invalid + ": number too large to fit in target type"}},
      {"zero", "Content-Length: 0\r\n\r\n", {"error: The process sent an empty message."}},
      {"duplicate", "Content-Length: 2\r\ncontent-length: 2\r\n\r\n{}",
       {"error: The process sent duplicate Content-Length headers."}},
      {"bare line feeds", "Content-Length: 2\n\n{}", {"error: The process sent an incomplete message header."}},
      {"no colon", "Content-Length 2\r\n\r\n{}", {"error: The process sent an invalid message header."}},
      {"ends inside the block", "Content-Length: 2\r\n",
       {"error: The process closed during a message header."}},
      {"ends inside a header line", "Content-Length: 2\r\n\r\n{}Content-Le",
       {"{}", "error: The process sent an incomplete message header."}},
      {"ends inside the body", "Content-Length: 5\r\n\r\n{}",
       {"error: The process closed during a message body."}},
      {"body not UTF-8", "Content-Length: 2\r\n\r\n\xff\xfe", {"error: stream did not contain valid UTF-8"}},
      {"short body not UTF-8", "Content-Length: 9\r\n\r\n\xff\xfe", {"error: stream did not contain valid UTF-8"}},
      {"header not UTF-8", "X-\xff: 1\r\n", {"error: stream did not contain valid UTF-8"}},
      // Nothing is reserved for an announced length; one above the cap is
      // refused before a byte of its body is buffered.
      {"above the size cap", "Content-Length: 268435457\r\n\r\n{}",
       {"error: The process sent a message larger than 256 MiB."}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames_of(ProcessProtocol::JsonRpcContentLength, c.bytes), c.frames) << c.name;
  }
}

// The line break stays part of the text, so a reader of the frame can tell a finished line from a
// last one cut off by the end of the output. A line of nothing but blanks is handed on rather than
// skipped.
TEST(LineFraming, ReturnsEveryLineWithItsLineBreak) {
  const std::vector<FramingCase> cases = {
      {"CRLF kept", "{}\r\n[]\n", {"{}\r\n", "[]\n", "end"}},
      {"blank lines are messages", "\n \t\n", {"\n", " \t\n", "end"}},
      {"last line without line feed", "{}\n{\"a\":1}", {"{}\n", "{\"a\":1}", "end"}},
      {"not UTF-8", "{}\n\"\xff\"\n", {"{}\n", "error: stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(ProcessProtocol::JsonRpcLines, c.bytes), c.frames) << c.name;
}

TEST(LineFraming, GathersLinesLongerThanOneRead) {
  // With its quotes and line feed the line is 3 * kFrameReadSize + 20 bytes long. The short line
  // after it shows that gathering the long one neither loses nor repeats what follows.
  std::string long_line = "\"" + std::string(3 * kFrameReadSize + 17, 'x') + "\"\n";
  EXPECT_EQ(frames_of(ProcessProtocol::ClaudeStream, long_line + "{}\n"),
            (std::vector<std::string>{long_line, "{}\n", "end"}));
}

// A frame taken as a string of its own keeps the memory it was read into,
// whatever was read after it, in either framing; the frames after it are
// read as before.
TEST(OwnText, AFrameKeepsTheMemoryItWasReadIntoAndTheFramesAfterItStay) {
  // Longer than three reads of kFrameReadSize, so the text has to be gathered over several reads
  // before it is handed out as one frame.
  const std::string body = "\"" + std::string(3 * kFrameReadSize + 17, 'x') + "\"";
  // `first` is the text of the first frame alone, `bytes` is everything written, and `later` is
  // what must still come out after the first frame's memory has been given away.
  struct Case {
    ProcessProtocol protocol;
    std::string first;
    std::string bytes;
    std::vector<std::string> later;
  };
  auto header = [](std::size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n\r\n"; };
  // In the line framing the first text includes its line feed; with Content-Length it is the bare
  // body. Both rows put two short messages behind the long one, so bytes already read past the
  // first frame must survive own_text.
  const std::vector<Case> cases = {
      {ProcessProtocol::ClaudeStream, body + "\n", body + "\n{\"next\":1}\n{}", {"{\"next\":1}\n", "{}", "end"}},
      {ProcessProtocol::JsonRpcContentLength, body, header(body.size()) + body + header(2) + "{}" + header(3) + "[1]",
       {"{}", "[1]", "end"}},
  };
  for (const Case& c : cases) {
    run_async([&]() -> Task<void> {
      auto executor = co_await asio::this_coro::executor;
      asio::readable_pipe output(executor);
      asio::writable_pipe input(executor);
      asio::connect_pipe(output, input);
      // The pipe holds the whole output, so that the frames after the first
      // are read with its end.
      EXPECT_GE(::fcntl(input.native_handle(), F_SETPIPE_SZ, 1 << 20), static_cast<int>(c.bytes.size()));
      // Nothing reads yet, as this same coroutine does the reading afterwards. The write can
      // complete only because the pipe was enlarged to hold all of it.
      co_await asio::async_write(input, asio::buffer(c.bytes), use_awaitable);
      input.close();
      FrameReader frames(std::move(output), c.protocol);
      Frame first = co_await frames.read_frame();
      EXPECT_EQ(first.text, c.first);
      // Noted before own_text is called, as the check below needs the place where the frame was
      // read, not where the string ends up.
      const char* memory = first.text.data();
      const std::string owned = frames.own_text(first);
      EXPECT_EQ(owned, c.first);
      // The same memory: where the frame was read lies within the string.
      EXPECT_TRUE(owned.data() <= memory && memory < owned.data() + owned.capacity());
      std::vector<std::string> later;
      for (;;) {
        Frame frame = co_await frames.read_frame();
        later.push_back(frame.kind == Frame::Kind::Message ? std::string(frame.text)
                                                           : frame.kind == Frame::Kind::End ? "end" : "error");
        if (frame.kind != Frame::Kind::Message) break;
      }
      EXPECT_EQ(later, c.later);
    });
  }
}

// Keys come out sorted because nlohmann::json keeps objects in an ordered map, whatever order the
// message was built in. The two framings differ only in what is put around the same body.
TEST(FrameMessage, WritesCompactSortedJsonInEitherFraming) {
  nlohmann::json message = {{"method", "x"}, {"jsonrpc", "2.0"}, {"id", 1}, {"params", {{"b", 1}, {"a", "abcdefghé"}}}};
  std::string body = R"({"id":1,"jsonrpc":"2.0","method":"x","params":{"a":"abcdefghé","b":1}})";
  EXPECT_EQ(frame_message(message, ProcessProtocol::JsonRpcLines), body + "\n");
  EXPECT_EQ(frame_message(message, ProcessProtocol::JsonRpcContentLength),
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);

  // The length counts bytes: nine ASCII letters, one "é" and two quotes are 13.
  EXPECT_EQ(frame_message(nlohmann::json("abcdefghié"), ProcessProtocol::JsonRpcContentLength),
            "Content-Length: 13\r\n\r\n\"abcdefghié\"");
}

}  // namespace
}  // namespace tidewharf::framing_test
