/*
 * Decodes entry data behind one Decoder interface, using zlib, libbzip2, liblzma, Zstandard and
 * the Deflate64 decoder. make_decoder() picks the class for a method. A decode() call on a
 * library's decoder passes it the input's buffered bytes, consumes what it used and returns once
 * some output exists; pump() is that loop for all but Zstandard. Decoders keep the library's state
 * between calls, so one object serves one entry's stream from start to end.
 */
#include "transfer/zip/codecs.h"

#if KELMORA_WITH_BZIP2
#include <bzlib.h>
#endif
#if KELMORA_WITH_LZMA
#include <lzma.h>
#endif
#include <zlib.h>
#if KELMORA_WITH_ZSTD
#include <zstd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transfer/zip/deflate64.h"

namespace kelmora::zip {
namespace {

constexpr const char* kTruncated = "unexpected end of compressed data";
// Enough for any dictionary a real release uses (xz -9 needs 65 MiB); a
// hostile header cannot make us reserve gigabytes.
constexpr std::uint64_t kMemoryLimit = 256ull << 20;

// Stored data has no end marker, so the end of the input is the end of the data, reported as 0.
class StoredDecoder final : public Decoder {
 public:
  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    auto avail = in.available();
    if (!avail) return Failure(std::move(avail.error()));
    const std::size_t n = std::min(avail->size(), out.size());
    // An empty span may have a null data pointer, which memcpy() must not get even for 0 bytes.
    if (n > 0) std::memcpy(out.data(), avail->data(), n);
    in.consume(n);
    return n;
  }
};

// The loop every streaming library shares: feed what the input has, stop as
// soon as something was produced or the stream ended, and call a stream
// that can make no progress without more input truncated.
template <class Step>
Result<std::size_t> pump(CompressedInput& in, std::span<std::uint8_t> out, bool& done, Step step) {
  // `step` sets consumed and produced and returns true at the end of the stream. `out` must not be
  // empty, as only output, the end or an error leaves the loop.
  std::size_t produced = 0;
  while (produced == 0 && !done) {
    auto avail = in.available();
    if (!avail) return Failure(std::move(avail.error()));
    std::size_t consumed = 0;
    // Called even with no input left, since the library may still hold output from bytes it took
    // earlier. Only when that call yields nothing either is the stream truncated.
    auto r = step(*avail, out, consumed, produced);
    if (!r) return Failure(std::move(r.error()));
    in.consume(consumed);
    // `done` lives in the decoder, so calls after the end return 0 without touching the input.
    done = *r;
    if (!done && consumed == 0 && produced == 0 && avail->empty()) return fail(kTruncated);
  }
  return produced;
}

class DeflateDecoder final : public Decoder {
 public:
  // Negative window bits select raw Deflate, as ZIP entries carry no zlib header or checksum
  // trailer. A constructor cannot return a Result, so decode() reports a failed start.
  DeflateDecoder() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override { if (ok_) inflateEnd(&z_); }
  // A copy would share the library's internal state and release it twice.
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    if (!ok_) return fail("cannot start the Deflate decoder");
    return pump(in, out, done_, [this](std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                       std::size_t& consumed, std::size_t& produced) -> Result<bool> {
      z_.next_in = const_cast<Bytef*>(src.data());
      z_.avail_in = static_cast<uInt>(src.size());
      z_.next_out = dst.data();
      z_.avail_out = static_cast<uInt>(dst.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // zlib counts avail_in and avail_out down: 4096 bytes offered with 96 left means 4000
      // consumed.
      consumed = src.size() - z_.avail_in;
      produced = dst.size() - z_.avail_out;
      if (rc == Z_STREAM_END) return true;
      // Z_BUF_ERROR only means that no progress was possible with these buffers; pump() decides
      // whether that is truncation.
      if (rc == Z_OK || rc == Z_BUF_ERROR) return false;
      return fail(std::string("invalid Deflate data: ") + (z_.msg != nullptr ? z_.msg : "error " + std::to_string(rc)));
    });
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
};

#if KELMORA_WITH_BZIP2
class Bzip2Decoder final : public Decoder {
 public:
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override { if (ok_) BZ2_bzDecompressEnd(&s_); }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    if (!ok_) return fail("cannot start the BZIP2 decoder");
    return pump(in, out, done_, [this](std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                       std::size_t& consumed, std::size_t& produced) -> Result<bool> {
      s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(src.data()));
      s_.avail_in = static_cast<unsigned>(src.size());
      s_.next_out = reinterpret_cast<char*>(dst.data());
      s_.avail_out = static_cast<unsigned>(dst.size());
      const int rc = BZ2_bzDecompress(&s_);
      consumed = src.size() - s_.avail_in;
      produced = dst.size() - s_.avail_out;
      if (rc == BZ_STREAM_END) return true;
      // Lack of input also comes back as BZ_OK, with nothing consumed or produced, which pump()
      // recognises.
      if (rc == BZ_OK) return false;
      return fail("invalid BZIP2 data (error " + std::to_string(rc) + ")");
    });
  }

 private:
  bz_stream s_{};
  bool ok_ = false;
  bool done_ = false;
};
#endif

#if KELMORA_WITH_LZMA
std::string lzma_error_text(lzma_ret rc) {
  switch (rc) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_MEMLIMIT_ERROR: return "needs more memory than allowed";
    case LZMA_FORMAT_ERROR: return "not in the expected format";
    case LZMA_OPTIONS_ERROR: return "unsupported options";
    case LZMA_DATA_ERROR: return "corrupt data";
    case LZMA_BUF_ERROR: return kTruncated;
    default: return "error " + std::to_string(static_cast<int>(rc));
  }
}

// XZ streams and raw LZMA share liblzma's stream; they differ in set-up.
class LzmaStreamDecoder : public Decoder {
 public:
  // lzma_end() accepts a stream that was only initialised with LZMA_STREAM_INIT, so no flag is
  // needed for a decoder that was never set up.
  ~LzmaStreamDecoder() override { lzma_end(&s_); }
  LzmaStreamDecoder() = default;
  LzmaStreamDecoder(const LzmaStreamDecoder&) = delete;
  LzmaStreamDecoder& operator=(const LzmaStreamDecoder&) = delete;

 protected:
  // The derived class must have set up s_ first. `what` only names the format in messages.
  Result<std::size_t> run(CompressedInput& in, std::span<std::uint8_t> out, const char* what) {
    return pump(in, out, done_, [this, what](std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                                             std::size_t& consumed, std::size_t& produced) -> Result<bool> {
      s_.next_in = src.data();
      s_.avail_in = src.size();
      s_.next_out = dst.data();
      s_.avail_out = dst.size();
      const lzma_ret rc = lzma_code(&s_, LZMA_RUN);
      consumed = src.size() - s_.avail_in;
      produced = dst.size() - s_.avail_out;
      if (rc == LZMA_STREAM_END) return true;
      if (rc == LZMA_OK) return false;
      // liblzma returns LZMA_OK for the first call without progress and LZMA_BUF_ERROR for the
      // next.
      if (rc == LZMA_BUF_ERROR && src.empty()) return fail(kTruncated);
      return fail(std::string("invalid ") + what + " data: " + lzma_error_text(rc));
    });
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool done_ = false;
};

class XzDecoder final : public LzmaStreamDecoder {
 public:
  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    if (!started_) {
      // Set up on the first call so that a failure can be returned. Flags of 0 decode a single .xz
      // stream and stop at its end.
      const lzma_ret rc = lzma_stream_decoder(&s_, kMemoryLimit, 0);
      if (rc != LZMA_OK) return fail("cannot start the XZ decoder: " + lzma_error_text(rc));
      started_ = true;
    }
    return run(in, out, "XZ");
  }

 private:
  bool started_ = false;
};

// ZIP's LZMA entries start with a 4-byte header (the encoder's version and
// the size of the properties, 5) and the LZMA properties, then a raw LZMA
// stream whose end marker is present only when flag bit 1 says so.
class LzmaDecoder final : public LzmaStreamDecoder {
 public:
  // The size is kept because the stream may lack an end marker and because it bounds the window.
  explicit LzmaDecoder(std::uint64_t size) : size_(size) {}

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    if (!started_) {
      auto header = read_header(in);
      if (!header) return Failure(std::move(header.error()));
      started_ = true;
    }
    return run(in, out, "LZMA");
  }

 private:
  Result<void> read_header(CompressedInput& in) {
    // 2 bytes of version, 2 of properties size and 5 of properties.
    std::array<std::uint8_t, 9> header{};
    std::size_t have = 0;
    while (have < header.size()) {
      auto avail = in.available();
      if (!avail) return Failure(std::move(avail.error()));
      if (avail->empty()) return fail(kTruncated);
      const std::size_t n = std::min(avail->size(), header.size() - have);
      std::memcpy(header.data() + have, avail->data(), n);
      in.consume(n);
      have += n;
    }
    const auto props_size = static_cast<unsigned>(header[2] | (header[3] << 8));
    if (props_size != 5) return fail("invalid LZMA data: unexpected properties size " + std::to_string(props_size));
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    // Allocates the options with malloc(), as no allocator is given, so the exits after a
    // successful call free them with std::free().
    lzma_ret rc = lzma_properties_decode(&filter, nullptr, header.data() + 4, 5);
    if (rc != LZMA_OK) return fail("invalid LZMA data: " + lzma_error_text(rc));
    // A 10000-byte entry with a 64 MiB dictionary gets a 10000-byte window; a 100-byte one gets
    // the library's minimum.
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // The window never needs to exceed the data: small entries of a package
    // compressed with a large dictionary would each allocate all of it.
    if (options->dict_size > size_)
      options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN));
    // A size known up front lets the end marker be optional.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The size is passed in two halves: 0x100000005 gives low 5 and high 1.
    options->ext_size_low = static_cast<std::uint32_t>(size_);
    options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    std::array<lzma_filter, 2> filters{filter, lzma_filter{LZMA_VLI_UNKNOWN, nullptr}};
    // The raw decoder takes no memory limit of its own, so the chain's need is compared by hand
    // before the decoder is set up.
    if (lzma_raw_decoder_memusage(filters.data()) > kMemoryLimit) {
      std::free(options);
      return fail("invalid LZMA data: " + lzma_error_text(LZMA_MEMLIMIT_ERROR));
    }
    rc = lzma_raw_decoder(&s_, filters.data());
    std::free(options);
    if (rc != LZMA_OK) return fail("cannot start the LZMA decoder: " + lzma_error_text(rc));
    return {};
  }

  std::uint64_t size_;
  bool started_ = false;
};
#endif

#if KELMORA_WITH_ZSTD
// Has its own loop because the end of a frame is not the end of the data: another may follow.
class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override {
    if (ctx_ == nullptr) return fail("cannot start the Zstandard decoder");
    std::size_t produced = 0;
    while (produced == 0) {
      auto avail = in.available();
      if (!avail) return Failure(std::move(avail.error()));
      // Frames may follow one another; the data ends with the input after a
      // complete frame.
      if (avail->empty() && frame_complete_) return std::size_t{0};
      ZSTD_inBuffer src{avail->data(), avail->size(), 0};
      ZSTD_outBuffer dst{out.data(), out.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(ctx_, &dst, &src);
      if (ZSTD_isError(rc)) return fail(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(rc));
      in.consume(src.pos);
      produced = dst.pos;
      // A return of 0 means that a frame is decoded and all its output delivered; a later frame
      // makes it non-zero again until it ends too.
      frame_complete_ = rc == 0;
      if (src.pos == 0 && produced == 0 && avail->empty() && !frame_complete_) return fail(kTruncated);
    }
    return produced;
  }

 private:
  ZSTD_DCtx* ctx_;
  bool frame_complete_ = false;
};
#endif

}  // namespace

// A library that fails to start is reported by the first decode(), not here.
Result<std::unique_ptr<Decoder>> make_decoder(const DecoderParams& params) {
  switch (params.method) {
    case kStored: return std::make_unique<StoredDecoder>();
    case kDeflate: return std::make_unique<DeflateDecoder>();
    case kDeflate64: return std::make_unique<Deflate64Decoder>();
    // Codecs left out of a build fall through to the unsupported method.
#if KELMORA_WITH_BZIP2
    case kBzip2: return std::make_unique<Bzip2Decoder>();
#endif
#if KELMORA_WITH_LZMA
    case kLzma: return std::make_unique<LzmaDecoder>(params.uncompressed_size);
    case kXz: return std::make_unique<XzDecoder>();
#endif
#if KELMORA_WITH_ZSTD
    case kZstandard: return std::make_unique<ZstdDecoder>();
#endif
    default: return fail("unsupported compression method " + std::to_string(params.method));
  }
}

}  // namespace kelmora::zip
