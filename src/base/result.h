/*
 * Carries either a value or an error out of a function as its return value. A function returns the
 * plain value, or an error wrapped in Unexpected, and both convert implicitly to the result type.
 * The caller tests the result before reading it, because asking for the side that is not there
 * trips an assert. The form without a value keeps a success flag and an error instead of a
 * variant.
 */
#pragma once
// A small result type whose API is a subset of std::expected (g++ 12 has none).
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace mirvo {

template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E e) : error_(std::move(e)) {}
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

// Shorthand for the default error type; the wrapper marks the string as an error, so it is not
// taken for a value in a Result<std::string>.
inline Unexpected<std::string> fail(std::string message) {
  return Unexpected<std::string>(std::move(message));
}

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  // Choosing the alternative by index rather than by type keeps the two sides apart even when T
  // and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // The wrapped error may be of another type G, as long as an E can be built from it.
  template <typename G>
  Result(Unexpected<G> e) : v_(std::in_place_index<1>, E(std::move(e).error())) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  // On a temporary or moved result the value can be moved out, which lets move-only types such as
  // descriptors pass through.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(v_));
  }
  // Copies the value and leaves the result intact, so T must be copyable here.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// A variant cannot hold void, hence this separate form. Its default state is success, which is why
// functions end with `return {}`.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename G>
  Result(Unexpected<G> e) : error_(E(std::move(e).error())), ok_(false) {}  // NOLINT

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const { assert(ok_); }
  const E& error() const& {
    assert(!ok_);
    return error_;
  }

 private:
  // Exists in the success state as well, so E must be default-constructible.
  E error_{};
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace mirvo
