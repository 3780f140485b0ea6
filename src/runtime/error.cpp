/*
 * Builds errors from sentences or system codes, extends their cause chains, and searches or prints
 * them. A chain is a linked list of immutable, shared nodes, so a copied Error shares its causes
 * and appending one rebuilds the nodes on the way down. has_kind() and display() walk the list
 * from the outermost error inward.
 */
#include "runtime/error.hpp"

#include <boost/asio/error.hpp>

namespace tidewharf {

std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Other: return "Other";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::TimedOut: return "TimedOut";
  }
  return "Other";
}

Error::Error(std::string message, ErrorKind kind) : message_(std::move(message)), kind_(kind) {}

Error Error::from_code(const boost::system::error_code& code) {
  return Error(code.message(), error_kind_of(code));
}

Error& Error::caused_by(Error cause) & {
  if (!cause_) {
    cause_ = std::make_shared<const Error>(std::move(cause));
    return *this;
  }
  // Causes are shared and immutable, so rebuild the chain below us.
  Error inner = *cause_;
  // Recurses until it meets an error without a cause. Adding C to A: B copies B, hangs C below the
  // copy and gives A the new B, so errors sharing the old B keep their chain.
  inner.caused_by(std::move(cause));
  cause_ = std::make_shared<const Error>(std::move(inner));
  return *this;
}

// Within the body *this is an lvalue, so the call picks the & overload instead of calling itself.
Error&& Error::caused_by(Error cause) && { return std::move(caused_by(std::move(cause))); }

Error&& Error::caused_by(std::string cause_text) && {
  return std::move(caused_by(Error(std::move(cause_text))));
}

Error Error::with_kind(ErrorKind kind) const& {
  Error copy = *this;
  copy.kind_ = kind;
  return copy;
}

Error&& Error::with_kind(ErrorKind kind) && {
  kind_ = kind;
  return std::move(*this);
}

bool Error::has_kind(ErrorKind kind) const noexcept {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::string Error::display() const {
  std::string text = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    text += ": ";
    text += e->message_;
  }
  return text;
}

ErrorKind error_kind_of(const boost::system::error_code& code) noexcept {
  namespace errc = boost::system::errc;
  if (code == errc::broken_pipe || code == errc::connection_reset) {
    return ErrorKind::BrokenPipe;
  }
  if (code == errc::invalid_argument) return ErrorKind::InvalidInput;
  if (code == errc::no_such_file_or_directory) return ErrorKind::NotFound;
  if (code == errc::interrupted || code == errc::operation_canceled) {
    return ErrorKind::Interrupted;
  }
  if (code == errc::timed_out) return ErrorKind::TimedOut;
  // End of file is a code of asio's own category, with no counterpart in errc, so it is compared
  // with asio's constant.
  if (code == boost::asio::error::eof) return ErrorKind::UnexpectedEof;
  return ErrorKind::Other;
}

}  // namespace tidewharf
