#pragma once

#include <cstdint>
#include <string_view>

namespace kelmora::shell {

// Seeded FNV-1a with a final mix. The page table generator searches for a
// seed under which every page path lands in its own slot; the shell hashes
// with the same function at run time, so both sides must stay identical.
constexpr std::uint32_t page_path_hash(std::string_view path, std::uint32_t seed) noexcept {
  std::uint32_t h = 2166136261u ^ (seed * 0x9e3779b9u);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

}  // namespace kelmora::shell
