// Errors as values at Trellis's seams: Result<T, E> holds a value or an error.
#pragma once

#include <source_location>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "trellis/panic.hpp"

namespace trellis {

// A plain error with its display text.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

// The text an unwrap failure shows for an error: its message, or what describe() of the type says.
inline std::string describe(const Error& e) { return e.message; }
template <class E>
std::string describe(const E& e)
  requires requires { e.display(); }
{
  return std::string(e.display());
}

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<Error> err(std::string message) { return Err<Error>{Error{std::move(message)}}; }

template <class T, class E = Error>
class Result {
  using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

 public:
  Result()
    requires std::is_void_v<T>
      : v_(std::in_place_index<0>) {}
  template <class U = Stored>
    requires(!std::is_void_v<T> && std::is_constructible_v<Stored, U &&>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  Stored& value() & { return std::get<0>(v_); }
  const Stored& value() const& { return std::get<0>(v_); }
  Stored&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // The value, or a panic at the caller's position naming the error.
  Stored unwrap(SourceLocation where = SourceLocation::current()) && {
    if (!ok()) {
      panic("called `Result::unwrap()` on an `Err` value: " + describe(error()), where);
    }
    return std::get<0>(std::move(v_));
  }

 private:
  std::variant<Stored, E> v_;
};

}  // namespace trellis
