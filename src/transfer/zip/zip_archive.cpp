#include "transfer/zip/zip_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/utf8.h"
#include "transfer/zip/codecs.h"
#include "transfer/zip/entry_name.h"

namespace kelmora::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnicodePathExtraId = 0x7075;
constexpr std::uint16_t kUtf8Flag = 0x0800;
constexpr unsigned kUnixHost = 3;
constexpr unsigned kMacOsXHost = 19;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

Result<void> read_exact(ArchiveInput& input, std::uint64_t offset, std::span<std::uint8_t> out, const char* what) {
  auto n = input.read_at(offset, out);
  if (!n) return Failure(std::move(n.error()));
  if (*n != out.size()) return fail(std::string("truncated ") + what);
  return {};
}

// The central directory, read front to back through a fixed buffer.
class SequentialReader {
 public:
  SequentialReader(ArchiveInput& input, std::uint64_t offset, std::uint64_t length)
      : input_(input), offset_(offset), remaining_(length) {}

  // The next `count` bytes, valid until the next call.
  Result<const std::uint8_t*> take(std::size_t count) {
    if (end_ - pos_ < count) {
      if (count - (end_ - pos_) > remaining_) return fail("truncated central directory");
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      if (buffer_.size() < count) buffer_.resize(count);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, remaining_));
      KELMORA_TRY_STATUS(read_exact(input_, offset_, std::span(buffer_.data() + end_, want), "central directory"));
      offset_ += want;
      remaining_ -= want;
      end_ += want;
    }
    const std::uint8_t* p = buffer_.data() + pos_;
    pos_ += count;
    return p;
  }

  bool done() const { return pos_ == end_ && remaining_ == 0; }

 private:
  ArchiveInput& input_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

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
  const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF + kEndSize + kZip64LocatorSize));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_start = size - tail_size;
  KELMORA_TRY_STATUS(read_exact(input, tail_start, tail, "archive"));

  std::size_t end_pos = tail_size - kEndSize + 1;
  bool found = false;
  while (end_pos-- > 0) {
    const std::uint8_t* p = tail.data() + end_pos;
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
  dir.end = record_pos;
  return dir;
}

// Fields that did not fit in 32 bits are in the ZIP64 extra field, in a fixed
// order, present only for those that overflowed.
Result<void> apply_extra_fields(ZipEntry& entry, std::span<const std::uint8_t> extra, std::span<const std::uint8_t> raw_name,
                                bool& unicode_name) {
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
      const std::string_view name(reinterpret_cast<const char*>(field.data() + 5), field.size() - 5);
      if (le32(field.data() + 1) == crc && is_valid_utf8(name)) {
        entry.name.assign(name);
        unicode_name = true;
      }
    }
    extra = extra.subspan(4 + length);
  }
  if ((need_size || need_compressed || need_offset) && !zip64_seen) return fail("missing ZIP64 extra field");
  return {};
}

Result<ZipEntry> read_central_entry(SequentialReader& reader) {
  auto header = reader.take(kCentralHeaderSize);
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

  auto variable = reader.take(name_length + extra_length + comment_length);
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
    const bool unix_utf8 = (host == kUnixHost || host == kMacOsXHost) && is_valid_utf8(name);
    entry.name = (entry.flags & kUtf8Flag) != 0 ? utf8_lossy(name) : unix_utf8 ? std::string(name) : cp437_to_utf8(name);
  }
  return entry;
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

}  // namespace

bool ZipEntry::is_directory() const { return names_directory(name); }

bool ZipEntry::is_symlink() const {
  constexpr std::uint32_t kTypeMask = 0170000;
  constexpr std::uint32_t kSymlinkType = 0120000;
  return (version_made_by >> 8) == kUnixHost && ((external_attributes >> 16) & kTypeMask) == kSymlinkType;
}

Result<ZipArchive> ZipArchive::open(std::unique_ptr<ArchiveInput> input) {
  auto dir = find_directory(*input);
  if (!dir) return Failure(std::move(dir.error()));
  if (dir->size > dir->end) return fail("central directory lies outside the archive");
  // Bytes put in front of the archive shift every offset it states.
  const std::uint64_t actual_offset = dir->end - dir->size;
  if (dir->offset > actual_offset) return fail("central directory lies outside the archive");
  const std::uint64_t shift = actual_offset - dir->offset;

  std::vector<ZipEntry> entries;
  SequentialReader reader(*input, actual_offset, dir->size);
  while (!reader.done()) {
    auto entry = read_central_entry(reader);
    if (!entry) return Failure(std::move(entry.error()));
    entries.push_back(std::move(*entry));
  }
  // Writers without ZIP64 let the 16-bit count wrap past 65535 entries.
  if (entries.size() != dir->entry_count && (entries.size() & 0xFFFF) != (dir->entry_count & 0xFFFF))
    return fail("central directory holds " + std::to_string(entries.size()) + " entries, not " +
                std::to_string(dir->entry_count));
  return ZipArchive(std::move(input), std::move(entries), shift);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) {
  if (index >= entries_.size()) return fail("no entry " + std::to_string(index));
  const ZipEntry& entry = entries_[index];
  if (entry.is_encrypted()) return fail("encrypted entries are not supported: " + entry.name);
  auto decoder = make_decoder({entry.method, entry.flags, entry.uncompressed_size});
  if (!decoder) return Failure(std::move(decoder.error()));

  std::array<std::uint8_t, kLocalHeaderSize> header{};
  const std::uint64_t header_pos = entry.local_header_offset + shift_;
  if (header_pos < entry.local_header_offset) return fail("invalid local header offset");
  KELMORA_TRY_STATUS(read_exact(*input_, header_pos, header, "local file header"));
  if (le32(header.data()) != kLocalHeaderSignature) return fail("invalid local file header: " + entry.name);
  // Sizes come from the central directory: with a data descriptor the local
  // header has none.
  const std::uint64_t data_pos = header_pos + kLocalHeaderSize + le16(header.data() + 26) + le16(header.data() + 28);
  const std::uint64_t size = input_->size();
  if (data_pos > size || entry.compressed_size > size - data_pos)
    return fail("entry data lies beyond the end of the archive: " + entry.name);
  CompressedInput input(*input_, data_pos, entry.compressed_size, kInputBufferSize);
  return ZipEntryReader(entry, std::move(input), std::move(*decoder));
}

ZipEntryReader::ZipEntryReader(const ZipEntry& entry, CompressedInput input, std::unique_ptr<Decoder> decoder)
    : expected_crc_(entry.crc32),
      expected_size_(entry.uncompressed_size),
      input_(std::move(input)),
      decoder_(std::move(decoder)) {}

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  if (finished_ || out.empty()) return std::size_t{0};
  // Asking for at most one byte more than declared is enough to see an overrun.
  const std::uint64_t left = expected_size_ - produced_;
  const std::size_t limit = left >= out.size() ? out.size() : static_cast<std::size_t>(left) + 1;
  auto n = decoder_->decode(input_, out.first(limit));
  if (!n) return Failure(std::move(n.error()));
  if (*n == 0) {
    if (produced_ != expected_size_)
      return fail("size mismatch: expected " + std::to_string(expected_size_) + " bytes, got " +
                  std::to_string(produced_));
    if (crc_ != expected_crc_) return fail("CRC-32 mismatch: expected " + hex32(expected_crc_) + ", got " + hex32(crc_));
    finished_ = true;
    return std::size_t{0};
  }
  produced_ += *n;
  if (produced_ > expected_size_)
    return fail("data longer than the declared size of " + std::to_string(expected_size_) + " bytes");
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), *n));
  return *n;
}

}  // namespace kelmora::zip
