#include "page_compression.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>

namespace kelmora::tools {

namespace {

// Bit writer for the few header bits of uncompressed meta-blocks.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ == 0) out_.push_back('\0');
      if ((value >> i) & 1u) out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (1u << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }

 private:
  std::string& out_;
  int used_ = 0;
};

bool brotli(std::string_view data, int quality, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

bool is_media(std::string_view path) {
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".mp4", ".webm", ".woff2", ".ico"})
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
  return false;
}

}  // namespace

// A Brotli stream (RFC 7932) made only of uncompressed meta-blocks: media that
// do not shrink cost five bytes per MiB and decode as a plain copy.
std::string uncompressed_brotli_stream(std::string_view data) {
  constexpr std::size_t kBlock = 1u << 20;
  std::string out;
  BitWriter bits(out);
  bits.put(0, 1);  // WBITS = 16
  for (std::size_t at = 0; at < data.size(); at += kBlock) {
    const std::size_t length = std::min(kBlock, data.size() - at);
    const std::uint32_t mlen = static_cast<std::uint32_t>(length - 1);
    const int nibbles = mlen < (1u << 16) ? 4 : mlen < (1u << 20) ? 5 : 6;
    bits.put(0, 1);                                         // ISLAST
    bits.put(static_cast<std::uint32_t>(nibbles - 4), 2);  // MNIBBLES
    bits.put(mlen, nibbles * 4);                            // MLEN - 1
    bits.put(1, 1);                                         // ISUNCOMPRESSED
    bits.align();
    out.append(data.substr(at, length));
  }
  bits.put(1, 1);  // ISLAST
  bits.put(1, 1);  // ISLASTEMPTY
  return out;
}

bool compress_page_file(std::string_view path, std::string_view data, std::string& out) {
  if (!is_media(path)) return brotli(data, BROTLI_MAX_QUALITY, out);
  // Already compressed formats: a fast trial tells whether Brotli helps at all.
  std::string trial;
  if (!brotli(data, 1, trial)) return false;
  if (trial.size() + data.size() / 64 >= data.size()) {
    out = uncompressed_brotli_stream(data);
    return true;
  }
  return brotli(data, 6, out);
}

}  // namespace kelmora::tools
