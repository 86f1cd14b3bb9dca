#include "zip_writer.h"

#include <zlib.h>
#if KELMORA_WITH_BZIP2
#include <bzlib.h>
#endif
#if KELMORA_WITH_LZMA
#include <lzma.h>
#endif
#if KELMORA_WITH_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace kelmora::test {
namespace {

void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

std::string deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#if KELMORA_WITH_BZIP2
std::string bzip2(std::string_view data) {
  std::string out(data.size() + data.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                               0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}
#endif

}  // namespace

#if KELMORA_WITH_LZMA
std::string lzma_for_zip(std::string_view data, bool end_marker) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  options.ext_flags = end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  options.ext_size_low = static_cast<std::uint32_t>(data.size());
  options.ext_size_high = static_cast<std::uint32_t>(data.size() >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint32_t props_size = 0;
  lzma_properties_size(&props_size, filters);
  std::string out;
  out.push_back(16);  // encoder version 16.2
  out.push_back(2);
  put16(out, props_size);
  std::string props(props_size, '\0');
  lzma_properties_encode(filters, reinterpret_cast<std::uint8_t*>(props.data()));
  out += props;
  std::string body(data.size() + data.size() / 2 + 1024, '\0');
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                             reinterpret_cast<std::uint8_t*>(body.data()), &pos, body.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  body.resize(pos);
  return out + body;
}
#endif

namespace {

#if KELMORA_WITH_LZMA
std::string xz(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("xz");
  out.resize(pos);
  return out;
}

#endif

#if KELMORA_WITH_ZSTD && !KELMORA_WITH_ZSTD_ENCODER
// Builds with the decoder only: a frame of stored (raw) blocks, which any
// Zstandard decoder must read.
std::string zstd(std::string_view data) {
  std::string out("\x28\xb5\x2f\xfd", 4);
  out += '\0';    // frame header: no content size, no checksum, a window descriptor
  out += '\x38';  // window of 128 KiB (2^(10+7))
  constexpr std::size_t kBlock = 128 * 1024;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kBlock, data.size() - at);
    const bool last = at + size == data.size();
    const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | (last ? 1u : 0u);  // type 0: raw
    for (int i = 0; i < 3; ++i) out += static_cast<char>((header >> (8 * i)) & 0xff);
    out.append(data.substr(at, size));
    at += size;
  } while (at < data.size());
  return out;
}
#elif KELMORA_WITH_ZSTD
std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}
#endif

}  // namespace

bool zip_method_available(std::uint16_t method) {
  switch (method) {
    case 0:
    case 8: return true;
    case 12: return KELMORA_WITH_BZIP2 != 0;
    case 14:
    case 95: return KELMORA_WITH_LZMA != 0;
    case 93: return KELMORA_WITH_ZSTD != 0;
    default: return false;
  }
}

std::string compress_for_zip(std::uint16_t method, std::string_view data) {
  switch (method) {
    case 0: return std::string(data);
    case 8: return deflate_raw(data);
#if KELMORA_WITH_BZIP2
    case 12: return bzip2(data);
#endif
#if KELMORA_WITH_LZMA
    case 14: return lzma_for_zip(data, true);
    case 95: return xz(data);
#endif
#if KELMORA_WITH_ZSTD
    case 93: return zstd(data);
#endif
    default: throw std::runtime_error("no encoder for method " + std::to_string(method));
  }
}

std::string make_zip(const std::vector<ZipFixtureEntry>& entries, const ZipFixtureOptions& options) {
  std::string out = options.prefix;
  std::string central;
  for (const auto& e : entries) {
    const std::string body = e.compressed ? *e.compressed : compress_for_zip(e.method, e.data);
    const std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
    const std::uint64_t size = e.declared_size.value_or(e.data.size());
    const std::uint64_t offset = out.size() - options.prefix.size();
    std::uint16_t flags = e.flags;
    if (e.data_descriptor) flags |= 0x0008;
    if (e.method == 14 && !e.compressed) flags |= 0x0002;  // our LZMA streams carry an end marker

    std::string zip64_local;
    if (e.zip64) {
      put16(zip64_local, 1);
      put16(zip64_local, 16);
      put64(zip64_local, size);
      put64(zip64_local, body.size());
    }
    const std::uint16_t version = e.zip64 ? 45 : 20;
    put32(out, 0x04034b50);
    put16(out, version);
    put16(out, flags);
    put16(out, e.method);
    put32(out, 0);  // time and date
    put32(out, e.data_descriptor ? 0 : crc);
    put32(out, e.data_descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : body.size());
    put32(out, e.data_descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : size);
    put16(out, e.name.size());
    put16(out, zip64_local.size());
    out += e.name;
    out += zip64_local;
    out += body;
    if (e.data_descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      put32(out, body.size());
      put32(out, size);
    }

    std::string extra;
    if (e.zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, size);
      put64(extra, body.size());
      put64(extra, offset);
    }
    extra += e.extra;
    put32(central, 0x02014b50);
    put16(central, e.unix_mode ? (3u << 8) | version : version);
    put16(central, version);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, e.zip64 ? 0xFFFFFFFF : body.size());
    put32(central, e.zip64 ? 0xFFFFFFFF : size);
    put16(central, e.name.size());
    put16(central, extra.size());
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.unix_mode ? static_cast<std::uint64_t>(*e.unix_mode) << 16 : 0);
    put32(central, e.zip64 ? 0xFFFFFFFF : offset);
    central += e.name;
    central += extra;
  }
  const std::uint64_t central_offset = out.size() - options.prefix.size();
  out += central;
  if (options.zip64_end) {
    const std::uint64_t record_offset = out.size() - options.prefix.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, central.size());
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put16(out, options.zip64_end ? 0xFFFF : entries.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : central.size());
  put32(out, options.zip64_end ? 0xFFFFFFFF : central_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries,
               const ZipFixtureOptions& options) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = make_zip(entries, options);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& c : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return out;
}

}  // namespace kelmora::test
