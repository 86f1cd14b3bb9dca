/*
 * Builds little-endian integers byte by byte, so the result depends neither on the host's byte
 * order nor on the alignment of p. The caller must have 2, 4 or 8 readable bytes there.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelmora::zip {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as an int, a byte of 0x80 or more moved up by 24 would
// reach the sign bit.
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUtf8Flag = 0x0800;
inline constexpr std::uint16_t kDataDescriptorFlag = 0x0008;

}  // namespace kelmora::zip
