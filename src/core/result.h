#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kelmora {

// Every operation that can fail answers its value or one error text.
template <class T = void>
using Result = std::expected<T, std::string>;

using Failure = std::unexpected<std::string>;

inline Failure fail(std::string text) { return Failure(std::move(text)); }

// "Phrase: cause", the shape of every error text of the system.
inline Failure fail(std::string_view phrase, std::string_view cause) {
  std::string text;
  text.reserve(phrase.size() + 2 + cause.size());
  text.append(phrase).append(": ").append(cause);
  return Failure(std::move(text));
}

}  // namespace kelmora

// Returns the error of `expr` from the enclosing function, unchanged.
#define KELMORA_TRY_STATUS(expr)                                   \
  do {                                                             \
    if (auto kelmora_try_r_ = (expr); !kelmora_try_r_)             \
      return ::kelmora::Failure(std::move(kelmora_try_r_.error())); \
  } while (0)
