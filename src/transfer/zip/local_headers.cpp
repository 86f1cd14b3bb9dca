/*
 * Turns the local header at a given offset into an entry plus the positions of its data and of the
 * header after it, so a caller can step from entry to entry. The fixed fields come first, then the
 * name and extras, which may replace the 32-bit sizes before the next position is computed. Read
 * errors become failures, while a header that is absent, cut short or ambiguous gives an empty
 * optional.
 */
#include "transfer/zip/local_headers.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "core/utf8.h"
#include "transfer/zip/little_endian.h"

namespace kelmora::zip {
namespace {

constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint32_t kZip32Max = 0xFFFFFFFF;
// Room for a usual name and its extras after the fixed header.
constexpr std::size_t kNameWindow = 256;

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Applies a local ZIP64 field (both sizes, in this order); false when the
// extras leave the sizes or the name in doubt.
bool apply_local_extras(ZipEntry& entry, std::span<const std::uint8_t> extra) {
  // 0xFFFFFFFF in either size sends the reader to the ZIP64 field. Both sizes are then taken from
  // it, which is why 16 bytes are required below.
  const bool need_sizes = entry.uncompressed_size == kZip32Max || entry.compressed_size == kZip32Max;
  bool sizes_found = false;
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra.data());
    const std::uint16_t length = le16(extra.data() + 2);
    // The loop condition keeps size() - 4 from wrapping, and this test keeps subspan within the
    // extras.
    if (length > extra.size() - 4) return false;
    const auto field = extra.subspan(4, length);
    if (id == kZip64ExtraId && need_sizes) {
      // A second ZIP64 field would give two answers for the sizes, so it is refused rather than
      // letting the last one win.
      if (sizes_found || field.size() < 16) return false;
      entry.uncompressed_size = le64(field.data());
      entry.compressed_size = le64(field.data() + 8);
      sizes_found = true;
    } else if (id == kUnicodePathExtraId) {
      // This field can carry a name other than the one in the header, so the header's name can't
      // be relied on alone.
      return false;
    }
    extra = extra.subspan(4 + length);
  }
  // One to three leftover bytes can't hold an id and a length, so they count as doubt too.
  return !extra.empty() ? false : (!need_sizes || sizes_found);
}

}  // namespace

Result<std::optional<LocalEntry>> read_local_header(ArchiveInput& input, std::uint64_t offset) {
  // The header and, nearly always, its name and extras in one read.
  std::array<std::uint8_t, kLocalHeaderSize + kNameWindow> window{};
  auto n = input.read_some_at(offset, window, kLocalHeaderSize);
  if (!n) return Failure(std::move(n.error()));
  if (*n < kLocalHeaderSize || le32(window.data()) != kLocalHeaderSignature) return std::optional<LocalEntry>();
  const std::uint8_t* h = window.data();
  ZipEntry entry;
  entry.flags = le16(h + 6);
  entry.method = le16(h + 8);
  entry.crc32 = le32(h + 14);
  entry.compressed_size = le32(h + 18);
  entry.uncompressed_size = le32(h + 22);
  entry.local_header_offset = offset;
  const std::size_t name_length = le16(h + 26);
  const std::size_t extra_length = le16(h + 28);
  if (entry.is_encrypted() || (entry.flags & kDataDescriptorFlag) != 0) return std::optional<LocalEntry>();

  std::vector<std::uint8_t> variable(name_length + extra_length);
  // With a 20-byte name and 300 bytes of extras, a full first read holds 256 of the 320 bytes; the
  // other 64 are read at offset + 286.
  const std::size_t have = std::min(variable.size(), *n - kLocalHeaderSize);
  std::copy_n(window.begin() + kLocalHeaderSize, have, variable.begin());
  if (have < variable.size()) {
    auto rest = std::span<std::uint8_t>(variable).subspan(have);
    n = input.read_at(offset + kLocalHeaderSize + have, rest);
    if (!n) return Failure(std::move(n.error()));
    if (*n != rest.size()) return std::optional<LocalEntry>();
  }
  const std::string_view name(reinterpret_cast<const char*>(variable.data()), name_length);
  // Without the UTF-8 flag only the directory's host field says how to read
  // a name beyond ASCII.
  if ((entry.flags & kUtf8Flag) != 0) entry.name = utf8_lossy(name);
  else if (is_ascii(name)) entry.name.assign(name);
  else return std::optional<LocalEntry>();
  if (!apply_local_extras(entry, std::span<const std::uint8_t>(variable).subspan(name_length)))
    return std::optional<LocalEntry>();

  LocalEntry local;
  local.data_pos = offset + kLocalHeaderSize + name_length + extra_length;
  local.next_header_pos = local.data_pos + entry.compressed_size;
  // A ZIP64 size can be large enough to wrap the sum, which would send a front-to-back walk
  // backwards.
  if (local.next_header_pos < local.data_pos) return std::optional<LocalEntry>();
  local.entry = std::move(entry);
  return std::optional<LocalEntry>(std::move(local));
}

}  // namespace kelmora::zip
