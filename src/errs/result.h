/*
 * Hands a function's outcome back as either its value or the Error that took its place. The
 * constructors are implicit, so a function can simply return a T or an Error. Callers test ok()
 * before value() or error(), because each accessor asserts that its side is held; the && overloads
 * move the content out.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "errs/error.h"

namespace drova {

using errs::Error;
using errs::Kind;

// Result<T> holds a T or an Error, shaped like std::expected (which g++ 12 lacks).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  // Builds T in one step from what it can be made of, such as a string literal for
  // Result<std::string>, which would otherwise take two user-defined conversions. Error and Result
  // are shut out so that they reach their own constructors.
  template <class U>
    requires(std::is_constructible_v<T, U> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok() && "value() of a failed Result");
    // Moving out leaves ok() true, since the variant keeps its index.
    return std::get<0>(std::move(v_));
  }
  const Error& error() const& {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(std::move(v_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(failed_ && "error() of a successful Result");
    return err_;
  }
  Error&& error() && {
    assert(failed_ && "error() of a successful Result");
    return std::move(err_);
  }

 private:
  Error err_;
  // Needed because a default Error already looks like a Runtime failure.
  bool failed_ = false;
};

}  // namespace drova
