/*
 * Opens archive entries and streams their decompressed bytes while checking them. ZipArchive::open
 * collects the directory entries and the shift, and open_entry passes both on to
 * ZipEntryReader::open, which finds the data behind the local header and joins a bounded
 * compressed input to a decoder. Each read then updates the byte count and CRC, and the final
 * comparison happens only when the decoder reports no more bytes, so a caller must read until 0
 * before relying on the content.
 */
#include "transfer/zip/zip_archive.h"

#include <zlib.h>

#include <array>
#include <cinttypes>
#include <cstdio>

#include "transfer/zip/codecs.h"
#include "transfer/zip/little_endian.h"

namespace kelmora::zip {
namespace {

// Padded to eight digits: 0xAB gives "000000ab".
std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08" PRIx32, value);
  return text;
}

Result<std::unique_ptr<Decoder>> entry_decoder(const ZipEntry& entry) {
  if (entry.is_encrypted()) return fail("encrypted entries are not supported: " + entry.name);
  return make_decoder({entry.method, entry.flags, entry.uncompressed_size});
}

}  // namespace

Result<ZipArchive> ZipArchive::open(std::unique_ptr<ArchiveInput> input) {
  auto where = locate_central_directory(*input);
  if (!where) return Failure(std::move(where.error()));
  std::vector<ZipEntry> entries;
  CentralDirectoryReader reader(*input, *where);
  // An empty optional ends the directory; one bad entry fails the whole open, so no partial list
  // is returned.
  for (;;) {
    auto entry = reader.next();
    if (!entry) return Failure(std::move(entry.error()));
    if (!*entry) break;
    entries.push_back(std::move(**entry));
  }
  return ZipArchive(std::move(input), std::move(entries), where->shift);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) {
  if (index >= entries_.size()) return fail("no entry " + std::to_string(index));
  return ZipEntryReader::open(*input_, entries_[index], shift_);
}

Result<ZipEntryReader> ZipEntryReader::open(ArchiveInput& input, const ZipEntry& entry, std::uint64_t shift) {
  auto decoder = entry_decoder(entry);
  if (!decoder) return Failure(std::move(decoder.error()));

  // Only the signature and the two lengths at 26 and 28 are used from this header. The lengths
  // must be the local ones, since the local extras may differ in size from those in the central
  // directory.
  std::array<std::uint8_t, kLocalHeaderSize> header{};
  const std::uint64_t header_pos = entry.local_header_offset + shift;
  // An unsigned sum smaller than one of its terms has wrapped around.
  if (header_pos < entry.local_header_offset) return fail("invalid local header offset");
  auto n = input.read_at(header_pos, header);
  if (!n) return Failure(std::move(n.error()));
  if (*n != header.size()) return fail("truncated local file header");
  if (le32(header.data()) != kLocalHeaderSignature) return fail("invalid local file header: " + entry.name);
  // Sizes come from the central directory: with a data descriptor the local
  // header has none.
  const std::uint64_t data_pos = header_pos + kLocalHeaderSize + le16(header.data() + 26) + le16(header.data() + 28);
  const std::uint64_t size = input.size();
  // The first test keeps size - data_pos from wrapping; comparing by subtraction also avoids
  // overflow in data_pos + compressed_size.
  if (data_pos > size || entry.compressed_size > size - data_pos)
    return fail("entry data lies beyond the end of the archive: " + entry.name);
  CompressedInput compressed(input, data_pos, entry.compressed_size, kInputBufferSize);
  return ZipEntryReader(entry, std::move(compressed), std::move(*decoder));
}

// data_pos is used as given: no shift is added and the local header is not read again.
Result<ZipEntryReader> ZipEntryReader::open_data(ArchiveInput& input, const ZipEntry& entry, std::uint64_t data_pos) {
  auto decoder = entry_decoder(entry);
  if (!decoder) return Failure(std::move(decoder.error()));
  CompressedInput compressed(input, data_pos, entry.compressed_size, kInputBufferSize);
  return ZipEntryReader(entry, std::move(compressed), std::move(*decoder));
}

ZipEntryReader::ZipEntryReader(const ZipEntry& entry, CompressedInput input, std::unique_ptr<Decoder> decoder)
    : expected_crc_(entry.crc32),
      expected_size_(entry.uncompressed_size),
      input_(std::move(input)),
      decoder_(std::move(decoder)) {}

Result<std::size_t> ZipEntryReader::read(std::span<std::uint8_t> out) {
  // An empty buffer also gives 0, without any check having run, so callers must pass a non-empty
  // one to recognise the end.
  if (finished_ || out.empty()) return std::size_t{0};
  // Asking for at most one byte more than declared is enough to see an overrun.
  const std::uint64_t left = expected_size_ - produced_;
  // With 96 bytes left and a 4096-byte buffer the limit is 97; with none left it is 1, so the
  // decoder still runs and can report either its end or an extra byte. The + 1 can't overflow
  // because left is below out.size() there.
  const std::size_t limit = left >= out.size() ? out.size() : static_cast<std::size_t>(left) + 1;
  auto n = decoder_->decode(input_, out.first(limit));
  if (!n) return Failure(std::move(n.error()));
  // The size is compared first, so a short stream is reported as such and not as a CRC mismatch.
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
  // The CRC runs on from call to call, starting at 0 as zlib expects.
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), *n));
  return *n;
}

}  // namespace kelmora::zip
