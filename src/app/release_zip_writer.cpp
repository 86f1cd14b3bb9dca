/*
 * Streams client files into a ZIP archive, holding only one buffer of input and one of output
 * while it compresses. Each added file goes out as a local header with zeros, then its Deflate
 * data, after which the header is rewritten with the real checksum and sizes. What was written is
 * remembered per entry, and finishing turns those records into the central directory that
 * unpackers look files up in. Files therefore have to be added between creating the archive and
 * finishing it, and their order of adding is their order in the archive.
 */
#include "app/release_zip_writer.h"

#include <zlib.h>

#include <array>
#include <limits>

namespace kelmora {
namespace {

constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();
// Years since 1980 sit from bit 9 up, the month from bit 5 and the day in the low five bits, so
// this is 33.
constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::size_t kBufferSize = 262144;
constexpr std::uint32_t kExecutableFileMode = 0100755;  // regular file, rwxr-xr-x

// ZIP numbers are little-endian whatever the host: 0x0800 goes out as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length depends on the name alone, 30 bytes plus the name, so a header with other numbers
// fits exactly over an earlier one. The name must be at most 65,535 bytes for its length field.
std::string local_header(std::string_view name, std::uint32_t crc, std::uint32_t compressed, std::uint32_t size) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, 20);           // version needed
  put16(h, 0x0800);       // names are UTF-8
  put16(h, 8);            // Deflate
  put16(h, 0);            // time 00:00
  put16(h, kDosDate1980);
  put32(h, crc);
  put32(h, compressed);
  put32(h, size);
  put16(h, static_cast<std::uint16_t>(name.size()));
  put16(h, 0);
  h.append(name);
  return h;
}

}  // namespace

Result<ReleaseZipWriter> ReleaseZipWriter::create(const std::filesystem::path& path) {
  ReleaseZipWriter writer;
  writer.path_ = path;
  writer.out_.open(path, std::ios::binary | std::ios::trunc);
  if (!writer.out_) return fail("Failed to create release package", path.string());
  return writer;
}

Result<void> ReleaseZipWriter::add_file(std::string_view name, const std::filesystem::path& source, bool executable) {
  if (entries_.size() >= 0xFFFF) return fail("Release package has too many files", path_.string());
  if (name.size() > 0xFFFF) return fail("Release file name too long", name);
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail("Failed to open release file", source.string());

  // The directory stores this offset in 32 bits. A failed stream reports -1, which as an unsigned
  // number is over the limit too.
  const auto start = static_cast<std::uint64_t>(out_.tellp());
  if (start > kZip32Limit) return fail("Release package too large", path_.string());
  const std::string placeholder = local_header(name, 0, 0, 0);
  out_.write(placeholder.data(), static_cast<std::streamsize>(placeholder.size()));

  z_stream z{};
  // Negative window bits give raw Deflate without zlib's own header and trailer, as ZIP entries
  // require.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("Failed to start compression", name);
  std::vector<unsigned char> input(kBufferSize), output(kBufferSize);
  std::uint64_t size = 0, compressed = 0;
  uLong crc = crc32(0, nullptr, 0);
  int flush = Z_NO_FLUSH;
  do {
    in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      deflateEnd(&z);
      return fail("Failed to read release file", source.string());
    }
    // A file of exactly 262,144 bytes fills the first read without reaching the end; the second
    // read gets 0 bytes and finishes the stream. An empty file finishes on its first pass.
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    crc = crc32(crc, input.data(), static_cast<uInt>(got));
    size += got;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean more is pending, so deflate runs again until it leaves room.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      deflate(&z, flush);
      const std::size_t produced = output.size() - z.avail_out;
      out_.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(produced));
      compressed += produced;
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  if (size > kZip32Limit || compressed > kZip32Limit) return fail("Release file too large", name);

  Entry entry{std::string(name), static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(compressed),
              static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(start), executable};
  // The next entry must start after this data, so the position is restored once the header is
  // rewritten.
  const auto end = out_.tellp();
  const std::string header = local_header(name, entry.crc, entry.compressed, entry.size);
  out_.seekp(static_cast<std::streamoff>(start));
  out_.write(header.data(), static_cast<std::streamsize>(header.size()));
  out_.seekp(end);
  // Stream errors stick, so this one check covers the writes above.
  if (!out_) return fail("Failed to write release package", path_.string());
  entries_.push_back(std::move(entry));
  return {};
}

Result<void> ReleaseZipWriter::finish() {
  const auto directory_start = static_cast<std::uint64_t>(out_.tellp());
  std::string directory;
  for (const Entry& e : entries_) {
    put32(directory, 0x02014b50);
    // Made by Unix (3) where the entry carries a mode, else by MS-DOS (0).
    put16(directory, e.executable ? 0x0314 : 20);
    put16(directory, 20);  // needed
    put16(directory, 0x0800);
    put16(directory, 8);
    put16(directory, 0);
    put16(directory, kDosDate1980);
    put32(directory, e.crc);
    put32(directory, e.compressed);
    put32(directory, e.size);
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, e.executable ? kExecutableFileMode << 16 : 0);  // external attributes
    put32(directory, e.offset);
    directory.append(e.name);
  }
  // With the sum inside the limit, the directory's start and size each fit their 32-bit fields.
  if (directory_start + directory.size() > kZip32Limit) return fail("Release package too large", path_.string());
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put16(end, static_cast<std::uint16_t>(entries_.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(directory_start));
  put16(end, 0);
  out_.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  out_.write(end.data(), static_cast<std::streamsize>(end.size()));
  // Closing flushes what is still buffered, so a full disk may show only here; the check has to
  // come after it.
  out_.close();
  if (!out_) return fail("Failed to write release package", path_.string());
  return {};
}

}  // namespace kelmora
