#pragma once
// The Asio names every coroutine of the program uses.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tidewharf {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;
using asio::use_awaitable;

}  // namespace tidewharf
