#pragma once
// HttpServer: accepts connections on the bound listener and serves each as
// its own task: the embedded browser client on every path, and the WebSocket
// endpoint /ws. With a TLS configuration every connection is HTTPS and ALPN
// chooses HTTP/2 or HTTP/1.1; without one, a client that opens with the
// HTTP/2 connection preface gets HTTP/2 and any other HTTP/1.1.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "app/app_state.hpp"
#include "app/http_types.hpp"
#include "app/server_settings.hpp"
#include "app/tls_server_context.hpp"
#include "runtime/notifier.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// The HTTP connections being served, so that a stop can drop them. A
// connection leaves it when it ends or becomes a WebSocket (those end on the
// shutdown watch instead).
class HttpConnectionSet {
 public:
  class Membership {
   public:
    Membership() = default;
    Membership(std::shared_ptr<HttpConnectionSet> set, std::uint64_t id) : set_(std::move(set)), id_(id) {}
    Membership(Membership&& other) noexcept : set_(std::move(other.set_)), id_(other.id_) {}
    Membership& operator=(Membership&&) = delete;
    ~Membership() { leave(); }
    explicit operator bool() const noexcept { return set_ != nullptr; }
    void leave();
    // An idle connection (waiting for a request that has not begun) may be
    // dropped to make room for a new one when the server is full.
    void set_idle(bool idle);

   private:
    std::shared_ptr<HttpConnectionSet> set_;
    std::uint64_t id_ = 0;
  };

  // Registers a connection and how to drop it; an empty Membership when the
  // set has been closed (the server is stopping).
  static Membership join(const std::shared_ptr<HttpConnectionSet>& set, std::function<void()> drop);

  // Drops every member and refuses new ones.
  void close();

  // Drops the connection that has been a member longest among the idle ones;
  // false when none is idle.
  bool drop_oldest_idle();

  std::size_t size() const noexcept { return members_.size(); }

 private:
  struct Member {
    std::function<void()> drop;
  };
  std::map<std::uint64_t, Member> members_;
  // The idle members' ids, oldest first: the one to drop is found at once
  // however many are served.
  std::set<std::uint64_t> idle_;
  std::uint64_t next_id_ = 0;
  bool closed_ = false;
};

// Counts the connections being served, HTTP and WebSocket alike; a Slot is
// held for as long as its connection is served.
class ConnectionCount {
 public:
  class Slot {
   public:
    explicit Slot(std::shared_ptr<ConnectionCount> count) : count_(std::move(count)) { ++count_->live_; }
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (count_) --count_->live_;
    }

   private:
    std::shared_ptr<ConnectionCount> count_;
  };

  std::size_t live() const noexcept { return live_; }

 private:
  std::size_t live_ = 0;
};

class HttpServer {
 public:
  // A null `tls` serves plain HTTP.
  HttpServer(asio::ip::tcp::acceptor acceptor, AppState state, ServerSettings settings, TlsContext tls = {});

  // Accepts and serves until stop(); fails when accepting fails for good.
  Task<Result<void>> serve();

  // Stops accepting and drops the HTTP connections being served, at once.
  // serve() then completes.
  void stop();

  asio::ip::tcp::endpoint local_endpoint() const;

  // HTTP connections being served (upgraded WebSockets are not counted).
  std::size_t open_http_connections() const noexcept { return connections_->size(); }
  // Every connection being served, WebSockets included.
  std::size_t open_connections() const noexcept { return count_->live(); }

 private:
  asio::ip::tcp::acceptor acceptor_;
  AppState state_;
  std::shared_ptr<const ServerSettings> settings_;
  std::shared_ptr<HttpConnectionSet> connections_;
  std::shared_ptr<ConnectionCount> count_ = std::make_shared<ConnectionCount>();
  std::size_t connection_limit_;
  // Set while connections are being refused, so that a burst logs once.
  bool refusing_ = false;
  TlsContext tls_;
  Notifier stopping_;
  bool stopped_ = false;
};

}  // namespace tidewharf
