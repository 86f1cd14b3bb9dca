#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "core/result.h"

namespace kelmora::platform {

// Incremental SHA-256 on the system's implementation (OpenSSL's libcrypto on
// Linux, BCrypt on Windows).
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  static Result<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelmora::platform
