/*
 * Finds a zip archive's central directory from the end of the input and decodes its entries one at
 * a time. locate_central_directory() takes the end record from find_directory(), or the ZIP64
 * record when there is one, and works out where the directory really starts and how far the stated
 * offsets are shifted. A CentralDirectoryReader built from that location then serves next():
 * take() supplies raw bytes from a sliding buffer, and apply_extra_fields() fills in 64-bit values
 * and a Unicode name. Failures travel back as a Result.
 */
#include "transfer/zip/central_directory.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/utf8.h"
#include "transfer/zip/entry_name.h"
#include "transfer/zip/little_endian.h"

namespace kelmora::zip {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr unsigned kUnixHost = 3;
constexpr unsigned kMacOsXHost = 19;

// Turns a short read into an error, so callers can parse the whole of `out` without checking how
// much arrived.
Result<void> read_exact(ArchiveInput& input, std::uint64_t offset, std::span<std::uint8_t> out, const char* what) {
  auto n = input.read_at(offset, out);
  if (!n) return Failure(std::move(n.error()));
  if (*n != out.size()) return fail(std::string("truncated ") + what);
  return {};
}

struct Directory {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the directory really ends: the record that follows it
};

// Finds the end-of-central-directory record, searching back over a comment
// of up to 64 KiB, and the ZIP64 record when a locator precedes it.
Result<Directory> find_directory(ArchiveInput& input) {
  const std::uint64_t size = input.size();
  if (size < kEndSize) return fail("not a zip archive (too small)");
  // At most 65535 + 22 + 20 = 65577 bytes, so a final record with the longest comment still has
  // its locator in the same buffer.
  const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF + kEndSize + kZip64LocatorSize));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_start = size - tail_size;
  KELMORA_TRY_STATUS(read_exact(input, tail_start, tail, "archive"));

  // Starts one past the last place a record fits, as the loop test decrements before the body
  // runs. When nothing matches, that decrement wraps end_pos, so `found` has to be checked before
  // it is used.
  std::size_t end_pos = tail_size - kEndSize + 1;
  bool found = false;
  while (end_pos-- > 0) {
    const std::uint8_t* p = tail.data() + end_pos;
    // A signature inside a comment is skipped if the comment length after it would run past the
    // tail. Extra bytes after the record are accepted.
    if (le32(p) == kEndSignature && end_pos + kEndSize + le16(p + 20) <= tail_size) {
      found = true;
      break;
    }
  }
  if (!found) return fail("end of central directory not found");
  const std::uint8_t* end = tail.data() + end_pos;
  Directory dir;
  dir.entry_count = le16(end + 10);
  dir.size = le32(end + 12);
  dir.offset = le32(end + 16);
  dir.end = tail_start + end_pos;
  const bool multi_disk = le16(end + 4) != 0 || le16(end + 6) != 0;

  if (end_pos < kZip64LocatorSize || le32(end - kZip64LocatorSize) != kZip64LocatorSignature) {
    if (multi_disk) return fail("multi-volume archives are not supported");
    return dir;
  }
  const std::uint8_t* locator = end - kZip64LocatorSize;
  if (le32(locator + 16) > 1) return fail("multi-volume archives are not supported");
  const std::uint64_t locator_pos = dir.end - kZip64LocatorSize;
  // The record normally sits right before the locator; the stated offset is
  // off when bytes were put in front of the archive.
  std::array<std::uint8_t, kZip64EndSize> record{};
  std::uint64_t record_pos = le64(locator + 8);
  bool have_record = false;
  // Tries the stated offset, then the 56 bytes before the locator: with the locator at 1000, that
  // is 944. The std::min keeps the subtraction from wrapping when fewer than 56 bytes come before
  // it.
  for (const std::uint64_t candidate : {record_pos, locator_pos - std::min<std::uint64_t>(locator_pos, kZip64EndSize)}) {
    if (candidate + kZip64EndSize > locator_pos) continue;
    KELMORA_TRY_STATUS(read_exact(input, candidate, record, "ZIP64 end of central directory"));
    if (le32(record.data()) == kZip64EndSignature) {
      record_pos = candidate;
      have_record = true;
      break;
    }
  }
  if (!have_record) return fail("ZIP64 end of central directory not found");
  if (le32(record.data() + 16) != 0 || le32(record.data() + 20) != 0)
    return fail("multi-volume archives are not supported");
  dir.entry_count = le64(record.data() + 32);
  dir.size = le64(record.data() + 40);
  dir.offset = le64(record.data() + 48);
  // With ZIP64 the directory is followed by this record, not the classic one, and
  // locate_central_directory() measures back from here.
  dir.end = record_pos;
  return dir;
}

// Fields that did not fit in 32 bits are in the ZIP64 extra field, in a fixed
// order, present only for those that overflowed.
Result<void> apply_extra_fields(ZipEntry& entry, std::span<const std::uint8_t> extra, std::span<const std::uint8_t> raw_name,
                                bool& unicode_name) {
  // Noted before the loop because it overwrites these fields. If only the compressed size is
  // 0xFFFFFFFF, the first 8 bytes of the ZIP64 field are the compressed size.
  const bool need_size = entry.uncompressed_size == 0xFFFFFFFF;
  const bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
  const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
  bool zip64_seen = false;
  while (extra.size() >= 4) {
    const std::uint16_t id = le16(extra.data());
    const std::uint16_t length = le16(extra.data() + 2);
    if (length > extra.size() - 4) break;  // a damaged tail of extras is ignored
    const auto field = extra.subspan(4, length);
    if (id == kZip64ExtraId && !zip64_seen) {
      zip64_seen = true;
      std::size_t pos = 0;
      auto next = [&](std::uint64_t& value) -> Result<void> {
        if (pos + 8 > field.size()) return fail("invalid ZIP64 extra field");
        value = le64(field.data() + pos);
        pos += 8;
        return {};
      };
      if (need_size) KELMORA_TRY_STATUS(next(entry.uncompressed_size));
      if (need_compressed) KELMORA_TRY_STATUS(next(entry.compressed_size));
      if (need_offset) KELMORA_TRY_STATUS(next(entry.local_header_offset));
    } else if (id == kUnicodePathExtraId && field.size() > 5 && field[0] == 1 &&
               (entry.flags & kUtf8Flag) == 0) {
      // Info-ZIP's UTF-8 name, valid only while the plain name is unchanged.
      const auto crc = static_cast<std::uint32_t>(crc32_z(0, raw_name.data(), raw_name.size()));
      // A version byte and the CRC-32 of the plain name take 5 bytes; the name is the rest. On a
      // mismatch or bad UTF-8, next() falls back to the plain name.
      const std::string_view name(reinterpret_cast<const char*>(field.data() + 5), field.size() - 5);
      if (le32(field.data() + 1) == crc && is_valid_utf8(name)) {
        entry.name.assign(name);
        unicode_name = true;
      }
    }
    extra = extra.subspan(4 + length);
  }
  // Also reached when a damaged tail hid the field. Going on would treat 0xFFFFFFFF as a real size
  // or offset.
  if ((need_size || need_compressed || need_offset) && !zip64_seen) return fail("missing ZIP64 extra field");
  return {};
}

}  // namespace

bool ZipEntry::is_directory() const { return names_directory(name); }

// For host 3 the upper 16 bits of the attributes are the Unix mode: 0xA1FF0000 gives 0120777,
// whose type bits are 0120000, a link.
bool ZipEntry::is_symlink() const {
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kSymlinkType = 0120000;
  return (version_made_by >> 8) == kUnixHost && ((external_attributes >> 16) & kTypeMask) == kSymlinkType;
}

Result<DirectoryLocation> locate_central_directory(ArchiveInput& input) {
  auto dir = find_directory(input);
  if (!dir) return Failure(std::move(dir.error()));
  if (dir->size > dir->end) return fail("central directory lies outside the archive");
  // Bytes put in front of the archive shift every offset it states.
  const std::uint64_t actual_offset = dir->end - dir->size;
  // A 200-byte directory ending at 1300 starts at 1100; if the archive states 1000, then 100 bytes
  // were put in front and the shift is 100. This check and the one on the size keep the unsigned
  // subtractions from wrapping.
  if (dir->offset > actual_offset) return fail("central directory lies outside the archive");
  return DirectoryLocation{actual_offset, dir->size, dir->entry_count, actual_offset - dir->offset};
}

CentralDirectoryReader::CentralDirectoryReader(ArchiveInput& input, const DirectoryLocation& where)
    : input_(&input), offset_(where.offset), remaining_(where.size), declared_(where.entry_count) {}

// Returns `count` contiguous bytes, valid until the next take(), which may move or reallocate the
// buffer.
Result<const std::uint8_t*> CentralDirectoryReader::take(std::size_t count) {
  if (end_ - pos_ < count) {
    if (count - (end_ - pos_) > remaining_) return fail("truncated central directory");
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    // A name, extra fields and comment of 65535 bytes each need 196605 bytes, more than the
    // initial 64 KiB.
    if (buffer_.size() < count) buffer_.resize(count);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, remaining_));
    KELMORA_TRY_STATUS(read_exact(*input_, offset_, std::span(buffer_.data() + end_, want), "central directory"));
    offset_ += want;
    remaining_ -= want;
    end_ += want;
  }
  const std::uint8_t* p = buffer_.data() + pos_;
  pos_ += count;
  return p;
}

Result<std::optional<ZipEntry>> CentralDirectoryReader::next() {
  // The stated size, not the count, ends the walk. A count of 70000 wrapped to 16 bits is 4464,
  // and passes because the low 16 bits agree.
  if (pos_ == end_ && remaining_ == 0) {
    // Writers without ZIP64 let the 16-bit count wrap past 65535 entries.
    if (read_ != declared_ && (read_ & 0xFFFF) != (declared_ & 0xFFFF))
      return fail("central directory holds " + std::to_string(read_) + " entries, not " + std::to_string(declared_));
    return std::optional<ZipEntry>();
  }
  auto header = take(kCentralHeaderSize);
  if (!header) return Failure(std::move(header.error()));
  const std::uint8_t* h = *header;
  if (le32(h) != kCentralHeaderSignature) return fail("invalid central directory entry");
  ZipEntry entry;
  entry.version_made_by = le16(h + 4);
  entry.flags = le16(h + 8);
  entry.method = le16(h + 10);
  entry.crc32 = le32(h + 16);
  entry.compressed_size = le32(h + 20);
  entry.uncompressed_size = le32(h + 24);
  const std::size_t name_length = le16(h + 28);
  const std::size_t extra_length = le16(h + 30);
  const std::size_t comment_length = le16(h + 32);
  entry.external_attributes = le32(h + 38);
  entry.local_header_offset = le32(h + 42);

  // This second take() may move the buffer, so the fixed fields have to be read from `h` before
  // it.
  auto variable = take(name_length + extra_length + comment_length);
  if (!variable) return Failure(std::move(variable.error()));
  const std::span<const std::uint8_t> raw_name(*variable, name_length);
  const std::span<const std::uint8_t> extra(*variable + name_length, extra_length);
  bool unicode_name = false;
  KELMORA_TRY_STATUS(apply_extra_fields(entry, extra, raw_name, unicode_name));
  if (!unicode_name) {
    const std::string_view name(reinterpret_cast<const char*>(raw_name.data()), raw_name.size());
    // Info-ZIP on Unix stores the names' UTF-8 bytes without the flag;
    // other hosts without the flag mean code page 437.
    const unsigned host = entry.version_made_by >> 8;
    // The UTF-8 check sends names from a Unix host that are not valid UTF-8 to the code page 437
    // conversion.
    const bool unix_utf8 = (host == kUnixHost || host == kMacOsXHost) && is_valid_utf8(name);
    entry.name = (entry.flags & kUtf8Flag) != 0 ? utf8_lossy(name) : unix_utf8 ? std::string(name) : cp437_to_utf8(name);
  }
  ++read_;
  return std::optional<ZipEntry>(std::move(entry));
}

}  // namespace kelmora::zip
