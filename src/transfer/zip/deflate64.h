#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "transfer/zip/compressed_input.h"

namespace kelmora::zip {

// Enhanced Deflate (ZIP method 9): Deflate with a 64 KiB window, length code
// 285 meaning 3 + 16 extra bits, and distance codes 30 and 31 (14 extra bits
// each). No packaged library decodes it, so this is our own streaming
// inflater: it stops whenever the output buffer is full and resumes there.
class Deflate64Decoder final : public Decoder {
 public:
  Deflate64Decoder();
  Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) override;

  // Canonical Huffman code: a table for codes up to kFastBits long, counts
  // and sorted symbols for the longer ones.
  static constexpr unsigned kFastBits = 9;
  static constexpr unsigned kMaxBits = 15;
  struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 288> symbol{};
    std::array<std::uint16_t, 1u << kFastBits> fast{};  // (length << 9) | symbol, 0 when longer
  };

 private:
  enum class Mode { Header, Stored, Codes, Done };

  Result<bool> fill(unsigned count);
  Result<std::uint32_t> take_bits(unsigned count);
  Result<unsigned> decode_symbol(const Huffman& code);
  Result<void> start_block();
  Result<void> read_dynamic_tables();
  Result<void> copy_stored(std::span<std::uint8_t> out, std::size_t& produced);
  Result<void> decode_codes(std::span<std::uint8_t> out, std::size_t& produced);
  void put(std::uint8_t byte, std::span<std::uint8_t> out, std::size_t& produced) {
    window_[window_pos_++ & kWindowMask] = byte;
    out[produced++] = byte;
    ++total_out_;
  }

  static constexpr std::uint32_t kWindowSize = 1u << 16;
  static constexpr std::uint32_t kWindowMask = kWindowSize - 1;

  CompressedInput* in_ = nullptr;
  Mode mode_ = Mode::Header;
  bool last_block_ = false;
  std::uint64_t bits_ = 0;
  unsigned bit_count_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint32_t window_pos_ = 0;
  std::uint64_t total_out_ = 0;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  Huffman fixed_literals_;
  Huffman fixed_distances_;
  Huffman dynamic_literals_;
  Huffman dynamic_distances_;
  const Huffman* literals_ = nullptr;
  const Huffman* distances_ = nullptr;
};

}  // namespace kelmora::zip
