/*
 * Drives one WebSocket connection in either of two ways. In the foreground the calling thread runs
 * the io_context itself, one handler at a time, until the read or write it wants has finished. In
 * the background a reader thread runs the context and keeps a read going; sends and closes are
 * posted to that thread, and a promise brings the result back to the waiting caller. The mutex
 * guards the counters and the queue of arrived messages, which both threads touch. Once the thread
 * has started it runs until the client is destroyed.
 */
#include "support/ws_client.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace tidewharf::testing_support {

namespace asio = boost::asio;
namespace ip = asio::ip;
namespace http = beast::http;

struct WsClient::Connection {
  // Declared before the socket so that it is destroyed after it: the stream refers to its context
  // to the end.
  asio::io_context context;
  // A stream whose reads can be held to a rate, as a slow network holds them.
  websocket::stream<beast::basic_stream<ip::tcp, asio::any_io_executor, beast::simple_rate_policy>> socket{context};
  beast::flat_buffer buffer;
  bool answers_pings_while_sending = false;
  bool reads_in_background = false;
  // `reading` means a foreground read is under way, `read_done` that its result waits for read()
  // to take it. Together they keep a second read from starting on the stream or adding to `buffer`
  // too early.
  bool reading = false;
  bool read_done = false;
  boost::system::error_code read_error;

  // Guards `pings`, `pongs`, `received`, `ended` and `arrived`; `changed` is notified after the
  // background reader or the control callback updates them.
  std::mutex mutex;
  std::condition_variable changed;
  int pings = 0;
  int pongs = 0;
  std::deque<std::pair<boost::system::error_code, std::string>> received;
  bool ended = false;
  std::size_t arrived = 0;
  // Keeps context.run() from returning when no read is pending, so that work posted after the
  // connection has ended still runs and reports its error.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread reader;

  explicit Connection(std::uint16_t port) {
    beast::get_lowest_layer(socket).connect(ip::tcp::endpoint(ip::address_v4::loopback(), port));
    std::string host = "127.0.0.1:" + std::to_string(port);
    socket.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
      request.set(http::field::origin, "http://" + host);
    }));
    // Beast calls this from within a read, on whichever thread runs it. Control frames do not
    // complete the read, so these counts rise without a message arriving.
    socket.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) return;
      {
        std::lock_guard lock(mutex);
        ++(kind == websocket::frame_type::ping ? pings : pongs);
      }
      changed.notify_all();
    });
    socket.handshake(host, "/ws");
  }
  ~Connection() {
    if (!reader.joinable()) return;
    work.reset();
    // A read may still be pending, so dropping the work guard alone would not end run(). The join
    // must come before the members that the thread uses are destroyed.
    context.stop();
    reader.join();
  }

  void start_read() {
    if (reading || read_done) return;
    reading = true;
    socket.async_read(buffer, [this](boost::system::error_code error, std::size_t) {
      read_error = error;
      reading = false;
      read_done = true;
    });
  }

  void send(const std::string& payload, bool text) {
    if (reads_in_background) {
      start_background();
      std::promise<boost::system::error_code> written;
      auto done = written.get_future();
      // The stream is not thread-safe, so the write starts on the reader's thread. Waiting on the
      // future keeps `payload` alive until the write has ended.
      asio::post(context, [&] {
        socket.text(text);
        socket.async_write(asio::buffer(payload),
                           [&](boost::system::error_code error, std::size_t) { written.set_value(error); });
      });
      if (auto error = done.get()) throw boost::system::system_error(error);
      return;
    }
    if (answers_pings_while_sending) start_read();
    socket.text(text);
    bool written = false;
    boost::system::error_code error;
    socket.async_write(asio::buffer(payload), [&](boost::system::error_code e, std::size_t) {
      error = e;
      written = true;
    });
    // A context that ran out of work stays stopped; without the restart run_one() would return at
    // once and the loop would spin forever. The loop may also run the pending read's handler.
    context.restart();
    while (!written) context.run_one();
    if (error) throw boost::system::system_error(error);
  }

  void start_background() {
    if (reader.joinable()) return;
    work.emplace(context.get_executor());
    context.restart();
    // The first read is started before the thread exists, so the two threads never use the stream
    // at once here. A later call returns early, as the reader is already joinable.
    read_in_background();
    reader = std::thread([this] { context.run(); });
  }

  // One read after the other until the connection ends; the error that
  // ends it is the last entry.
  void read_in_background() {
    socket.async_read(buffer, [this](boost::system::error_code error, std::size_t) {
      {
        std::lock_guard lock(mutex);
        // An error is queued too, with an empty text. Two messages and then a close leave three
        // entries, `arrived` at 2 and `ended` true.
        received.emplace_back(error, error ? std::string() : beast::buffers_to_string(buffer.data()));
        ended = static_cast<bool>(error);
        arrived += !error;
      }
      // Beast appends to the buffer, so it is emptied before the next read starts; otherwise the
      // next text would begin with this one.
      buffer.clear();
      changed.notify_all();
      if (!error) read_in_background();
    });
  }
};

WsClient::WsClient(std::uint16_t port) : connection_(std::make_unique<Connection>(port)) {}
WsClient::~WsClient() = default;

void WsClient::set_reads_in_background(bool on) { connection_->reads_in_background = on; }
void WsClient::set_answers_pings_while_sending(bool on) { connection_->answers_pings_while_sending = on; }
// Zero turns Beast's limit off.
void WsClient::accept_any_size() { connection_->socket.read_message_max(0); }

void WsClient::set_read_rate(std::size_t bytes_per_second) {
  beast::get_lowest_layer(connection_->socket).rate_policy().read_limit(bytes_per_second);
}

void WsClient::set_receive_buffer(std::size_t bytes) {
  beast::get_lowest_layer(connection_->socket)
      .socket()
      .set_option(asio::socket_base::receive_buffer_size(static_cast<int>(bytes)));
}

void WsClient::send_text(const std::string& text) { connection_->send(text, true); }
void WsClient::send_binary(const std::string& bytes) { connection_->send(bytes, false); }

void WsClient::send_texts(const std::vector<std::string>& texts) {
  Connection& c = *connection_;
  c.reads_in_background = true;
  c.start_background();
  std::promise<boost::system::error_code> written;
  std::size_t next = 0;
  // Each completed write starts the next. With three texts it is entered four times: the last
  // finds `next` at 3 and reports success. An empty list reports at once, and the first error
  // skips the remaining texts.
  std::function<void(boost::system::error_code)> write_next = [&](boost::system::error_code error) {
    if (error || next == texts.size()) return written.set_value(error);
    c.socket.text(true);
    c.socket.async_write(asio::buffer(texts[next++]), [&](boost::system::error_code e, std::size_t) { write_next(e); });
  };
  asio::post(c.context, [&] { write_next({}); });
  if (auto error = written.get_future().get()) throw boost::system::system_error(error);
}

void WsClient::send_raw(const std::string& bytes) {
  if (connection_->reader.joinable()) {
    throw std::logic_error("a client that reads in the background writes only whole messages");
  }
  asio::write(beast::get_lowest_layer(connection_->socket), asio::buffer(bytes));
}

void WsClient::ping() {
  if (connection_->reader.joinable()) throw std::logic_error("a client that reads in the background sends no ping");
  connection_->socket.ping({});
}

void WsClient::close() {
  Connection& c = *connection_;
  if (!c.reader.joinable()) return c.socket.close(websocket::close_code::normal);
  std::promise<boost::system::error_code> closed;
  asio::post(c.context, [&] {
    c.socket.async_close(websocket::close_code::normal,
                         [&](boost::system::error_code error) { closed.set_value(error); });
  });
  if (auto error = closed.get_future().get()) throw boost::system::system_error(error);
}

// `count` is a total since the connection opened, not a number of new pings: after two pings, a
// count of 3 waits for one more.
void WsClient::pump_pings(int count, std::chrono::steady_clock::duration limit) {
  Connection& c = *connection_;
  auto give_up = std::chrono::steady_clock::now() + limit;
  if (c.reads_in_background) {
    c.start_background();
    std::unique_lock lock(c.mutex);
    c.changed.wait_until(lock, give_up, [&] { return c.pings >= count || c.ended; });
    return;
  }
  c.start_read();
  c.context.restart();
  while (pings() < count && !c.read_done && std::chrono::steady_clock::now() < give_up) c.context.run_one_until(give_up);
}

int WsClient::pings() {
  std::lock_guard lock(connection_->mutex);
  return connection_->pings;
}

int WsClient::pongs() {
  std::lock_guard lock(connection_->mutex);
  return connection_->pongs;
}

std::size_t WsClient::arrived() {
  std::lock_guard lock(connection_->mutex);
  return connection_->arrived;
}

std::uint16_t WsClient::close_code() { return connection_->socket.reason().code; }

std::pair<boost::system::error_code, std::string> WsClient::read(std::chrono::steady_clock::duration limit) {
  Connection& c = *connection_;
  auto give_up = std::chrono::steady_clock::now() + limit;
  if (c.reads_in_background) {
    c.start_background();
    std::unique_lock lock(c.mutex);
    if (!c.changed.wait_until(lock, give_up, [&] { return !c.received.empty(); })) return {beast::error::timeout, {}};
    // The error is copied and left at the front, so later calls find it again, while messages are
    // popped. A queue of "a" and an error gives "a" once and then the error each time.
    if (c.received.front().first) return c.received.front();
    auto next = std::move(c.received.front());
    c.received.pop_front();
    return next;
  }
  c.start_read();
  c.context.restart();
  while (!c.read_done && std::chrono::steady_clock::now() < give_up) c.context.run_one_until(give_up);
  // On a timeout the read stays pending, and the next call waits for that same read because
  // start_read() does nothing meanwhile.
  if (!c.read_done) return {beast::error::timeout, {}};
  c.read_done = false;
  std::string text = beast::buffers_to_string(c.buffer.data());
  c.buffer.clear();
  return {c.read_error, text};
}

}  // namespace tidewharf::testing_support
