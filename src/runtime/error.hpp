#pragma once
// The one failure value of the program: a sentence, an optional chain of
// causes and an I/O kind. It is displayed as the sentence and each cause's
// text joined by ": ".

#include <memory>
#include <string>
#include <string_view>
#include <boost/system/error_code.hpp>

namespace tidewharf {

enum class ErrorKind {
  Other,
  BrokenPipe,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  WriteZero,
  NotFound,
  TimedOut,
};

// The kind's name as it appears in log fields ("BrokenPipe", ...).
std::string_view error_kind_name(ErrorKind kind) noexcept;

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);

  // The operating system's (or library's) text of an error code, with the
  // kind that best describes it.
  static Error from_code(const boost::system::error_code& code);

  // Appends `cause` (with its own causes) below the innermost cause.
  Error&& caused_by(Error cause) &&;
  Error& caused_by(Error cause) &;
  Error&& caused_by(std::string cause_text) &&;

  const std::string& message() const noexcept { return message_; }
  ErrorKind kind() const noexcept { return kind_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // The same error with another kind; the sentence and causes stay.
  Error with_kind(ErrorKind kind) const&;
  Error&& with_kind(ErrorKind kind) &&;

  // True when this error or any of its causes has `kind`.
  bool has_kind(ErrorKind kind) const noexcept;

  // The sentence followed by every cause, joined by ": ".
  std::string display() const;

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

ErrorKind error_kind_of(const boost::system::error_code& code) noexcept;

}  // namespace tidewharf
