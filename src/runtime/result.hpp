/*
 * Holds an outcome whose state is read from the storage itself, with no separate flag. The
 * accessors pass their precondition to expect before they touch the value or the error, so callers
 * test ok() first.
 */
#pragma once
// Result<T>: a value or an Error. Functions that can fail return it instead of
// throwing, so that every failure keeps its sentence and causes.

#include <utility>
#include <optional>
#include <variant>

#include "runtime/error.hpp"
#include "runtime/invariant.hpp"

namespace tidewharf {

template <class T>
class [[nodiscard]] Result {
 public:
  // The position in the variant decides the state: 0 is the value, 1 the error. Both constructors
  // are implicit, so a function can return a plain T or an Error.
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { expect(ok(), "a value in the Result"); return std::get<0>(data_); }
  const T& value() const& { expect(ok(), "a value in the Result"); return std::get<0>(data_); }
  // Gives a reference into the Result, so use it before the Result dies. Moving the value out
  // leaves ok() true.
  T&& value() && { expect(ok(), "a value in the Result"); return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { expect(!ok(), "an error in the Result"); return std::get<1>(data_); }
  Error&& error() && { expect(!ok(), "an error in the Result"); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

// With no value to hold, an empty optional means success, which is what the default constructor
// gives.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::in_place, std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { expect(!ok(), "an error in the Result"); return *error_; }
  Error&& error() && { expect(!ok(), "an error in the Result"); return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace tidewharf
