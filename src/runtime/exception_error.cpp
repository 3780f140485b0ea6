/*
 * Sorts a captured exception by type: each function rethrows it and lets the catch clauses decide,
 * treating a null pointer apart.
 */
#include "runtime/exception_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tidewharf {

bool is_cancellation(const std::exception_ptr& failure) noexcept {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == boost::asio::error::operation_aborted;
  } catch (...) {
  }
  return false;
}

Error error_from_exception(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    // system_error derives from std::exception, so its clause must come first, or the code's kind
    // would be lost.
    return Error::from_code(error.code());
  } catch (const std::exception& error) {
    return Error(error.what());
  } catch (...) {
  }
  return Error("An unknown exception was thrown.");
}

}  // namespace tidewharf
