#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmora {

// Base without trailing "/", one "/", path without leading "/".
std::string join_url(std::string_view base, std::string_view path);

// "117.7 MB" below 1 GiB, "2.00 GB" from 1 GiB on.
std::string size_text(std::uint64_t bytes);

// Bytes as mebibytes with exactly one decimal ("1.5"), no unit.
std::string megabytes_text(std::uint64_t bytes);

std::string_view trim_whitespace(std::string_view text);

// Sizes of file lists wrap; safety margins saturate.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? UINT64_MAX : sum;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

inline constexpr std::uint64_t kGiB = 1073741824ULL;
inline constexpr std::uint64_t kMiB = 1048576ULL;

// Digests match when equal ignoring ASCII letter case; nothing is trimmed.
bool digests_match(std::string_view computed, std::string_view expected);

// Every byte but ASCII letters, digits and "-._~/" becomes %XX (uppercase).
std::string percent_encode_path(std::string_view path);

}  // namespace kelmora
