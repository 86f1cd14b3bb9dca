/*
 * Decodes Deflate64 as a state machine that can stop whenever the output is full and go on in the
 * next call. decode() switches on mode_: start_block() reads a block header and selects
 * copy_stored() or decode_codes(), which go back to the header mode after a block or finish after
 * the last one. Input passes through a bit buffer, lowest bit first, filled by fill() and drained
 * by take_bits() and decode_symbol(). An unfinished stored block or match, the window and the code
 * tables stay in members between calls.
 */
#include "transfer/zip/deflate64.h"

#include <algorithm>
#include <string>

namespace kelmora::zip {
namespace {

constexpr const char* kTruncated = "unexpected end of compressed data";

Failure invalid(std::string_view what) { return fail("invalid Deflate64 data", what); }

// Indexed by symbol minus 257, like the extra bit counts: symbol 265 is index 8, base 11 with 1
// extra bit, so length 11 or 12. The last entry differs from plain Deflate: 3 plus 16 extra bits
// reaches 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last code reaches 49153 + 16383 = 65536, the full 64 KiB distance.
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman codes arrive highest bit first but the bit buffer fills from the low end, so a table
// index is the reversed code: 011 becomes 110.
unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned out = 0;
  for (unsigned i = 0; i < length; ++i) {
    out = (out << 1) | (code & 1u);
    code >>= 1;
  }
  return out;
}

// Builds a canonical code from code lengths. Over-subscribed sets are
// rejected; incomplete ones are accepted and fail only if a missing code is read.
Result<void> build(Deflate64Decoder::Huffman& code, std::span<const std::uint8_t> lengths) {
  using H = Deflate64Decoder;
  code.count.fill(0);
  code.fast.fill(0);
  for (const auto length : lengths) ++code.count[length];
  code.count[0] = 0;
  // Codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and are rejected; one
  // leaves 1 free, which is allowed.
  int left = 1;
  for (unsigned length = 1; length <= H::kMaxBits; ++length) {
    left = (left << 1) - code.count[length];
    if (left < 0) return invalid("over-subscribed Huffman code");
  }
  std::array<std::uint16_t, H::kMaxBits + 2> offset{};
  std::array<unsigned, H::kMaxBits + 1> next_code{};
  unsigned canonical = 0;
  // Gives each length its first code value and its place in the symbol list. Lengths 2, 1, 3, 3
  // for symbols 0 to 3 give first codes 0, 10 and 110 in binary, and the list 1, 0, 2, 3.
  for (unsigned length = 1; length <= H::kMaxBits; ++length) {
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + code.count[length]);
    canonical = (canonical + code.count[length - 1]) << 1;
    next_code[length] = canonical;
  }
  next_code[1] = 0;
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    code.symbol[offset[length]++] = static_cast<std::uint16_t>(symbol);
    const unsigned value = next_code[length]++;
    if (length <= H::kFastBits) {
      // The symbol needs the low 9 bits, as it can reach 287. The length is at least 1, so 0 is
      // left to mean that no short code matches.
      const auto entry = static_cast<std::uint16_t>((length << 9) | symbol);
      // Every index whose low bits are the code gets the entry, whatever bits follow it: a 2-bit
      // code reversed to 01 fills 1, 5, 9 and so on.
      for (unsigned i = reverse_bits(value, length); i < (1u << H::kFastBits); i += 1u << length) code.fast[i] = entry;
    }
  }
  return {};
}

}  // namespace

Deflate64Decoder::Deflate64Decoder() : window_(kWindowSize) {
  // Literal codes 286 and 287 only complete the fixed code; decode_codes() rejects them as
  // lengths.
  std::array<std::uint8_t, 288> literal_lengths{};
  for (std::size_t i = 0; i < literal_lengths.size(); ++i)
    literal_lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  std::array<std::uint8_t, 32> distance_lengths{};
  distance_lengths.fill(5);
  // Fixed lengths always form valid codes.
  (void)build(fixed_literals_, literal_lengths);
  (void)build(fixed_distances_, distance_lengths);
}

// Tops the bit buffer up to at least `count` bits; false when the input ends first.
Result<bool> Deflate64Decoder::fill(unsigned count) {
  while (bit_count_ < count) {
    auto avail = in_->available();
    if (!avail) return Failure(std::move(avail.error()));
    // Not an error yet: the last code may be shorter than the bits asked for.
    if (avail->empty()) return false;
    // Takes as many whole bytes as fit, so bits_ may hold bytes beyond the current code. With 13
    // bits held, 6 more bytes fit.
    const std::size_t room = (64 - bit_count_) / 8;
    const std::size_t n = std::min(room, avail->size());
    for (std::size_t i = 0; i < n; ++i) {
      bits_ |= static_cast<std::uint64_t>((*avail)[i]) << bit_count_;
      bit_count_ += 8;
    }
    in_->consume(n);
  }
  return true;
}

Result<std::uint32_t> Deflate64Decoder::take_bits(unsigned count) {
  if (count == 0) return 0u;
  auto filled = fill(count);
  if (!filled) return Failure(std::move(filled.error()));
  if (!*filled) return fail(kTruncated);
  // The mask is 64 bits wide because start_block() asks for 32 bits at once.
  const auto value = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << count) - 1));
  bits_ >>= count;
  bit_count_ -= count;
  return value;
}

Result<unsigned> Deflate64Decoder::decode_symbol(const Huffman& code) {
  auto filled = fill(kMaxBits);  // may stop short at the end of the input
  if (!filled) return Failure(std::move(filled.error()));
  const std::uint16_t entry = code.fast[bits_ & ((1u << kFastBits) - 1)];
  if (entry != 0) {
    const unsigned length = entry >> 9;
    // Past the end of the input the missing bits read as 0 and may match a code by chance.
    if (length > bit_count_) return fail(kTruncated);
    bits_ >>= length;
    bit_count_ -= length;
    return static_cast<unsigned>(entry & 0x1FF);
  }
  // Longer codes: walk the canonical code one bit at a time.
  unsigned value = 0;
  // `first` is the lowest code of the current length and `index` its place in the symbol list.
  // With code lengths 2, 1, 3, 3, the bits 1, 1, 0 make value 6 at length 3, where first is 6 and
  // index 2, giving symbol 2.
  unsigned first = 0;
  unsigned index = 0;
  for (unsigned length = 1; length <= kMaxBits; ++length) {
    if (length > bit_count_) return fail(kTruncated);
    value |= static_cast<unsigned>((bits_ >> (length - 1)) & 1u);
    const unsigned count = code.count[length];
    if (value - first < count) {
      bits_ >>= length;
      bit_count_ -= length;
      return static_cast<unsigned>(code.symbol[index + value - first]);
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return invalid("invalid Huffman code");
}

Result<void> Deflate64Decoder::read_dynamic_tables() {
  auto header = take_bits(14);
  if (!header) return Failure(std::move(header.error()));
  const unsigned literal_count = (*header & 0x1F) + 257;
  const unsigned distance_count = ((*header >> 5) & 0x1F) + 1;
  const unsigned code_length_count = ((*header >> 10) & 0xF) + 4;
  // The 5-bit field can say up to 288. With this limit both sets of lengths fit in the array of
  // 286 + 32.
  if (literal_count > 286) return invalid("too many length codes");

  std::array<std::uint8_t, 19> code_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    auto length = take_bits(3);
    if (!length) return Failure(std::move(length.error()));
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*length);
  }
  Huffman code_length_code;
  KELMORA_TRY_STATUS(build(code_length_code, code_lengths));

  // One array for both sets, since a repeat may run from the literal lengths into the distance
  // lengths.
  std::array<std::uint8_t, 286 + 32> lengths{};
  const unsigned total = literal_count + distance_count;
  unsigned i = 0;
  while (i < total) {
    auto symbol = decode_symbol(code_length_code);
    if (!symbol) return Failure(std::move(symbol.error()));
    if (*symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    // 16 repeats the previous length 3 to 6 times; 17 and 18 write 3 to 10 or 11 to 138 zeros.
    if (*symbol == 16) {
      if (i == 0) return invalid("repeated length with no previous length");
      value = lengths[i - 1];
      auto extra = take_bits(2);
      if (!extra) return Failure(std::move(extra.error()));
      repeat = 3 + *extra;
    } else if (*symbol == 17) {
      auto extra = take_bits(3);
      if (!extra) return Failure(std::move(extra.error()));
      repeat = 3 + *extra;
    } else {
      auto extra = take_bits(7);
      if (!extra) return Failure(std::move(extra.error()));
      repeat = 11 + *extra;
    }
    if (i + repeat > total) return invalid("too many code lengths");
    while (repeat-- > 0) lengths[i++] = value;
  }
  if (lengths[256] == 0) return invalid("no end-of-block code");
  KELMORA_TRY_STATUS(build(dynamic_literals_, std::span(lengths.data(), literal_count)));
  KELMORA_TRY_STATUS(build(dynamic_distances_, std::span(lengths.data() + literal_count, distance_count)));
  literals_ = &dynamic_literals_;
  distances_ = &dynamic_distances_;
  return {};
}

Result<void> Deflate64Decoder::start_block() {
  auto header = take_bits(3);
  if (!header) return Failure(std::move(header.error()));
  // Header value 5 is binary 101: the last block, with type 2, dynamic tables.
  last_block_ = (*header & 1u) != 0;
  switch (*header >> 1) {
    case 0: {
      // Stored: skip to the byte boundary, then LEN and its complement.
      bits_ >>= bit_count_ % 8;
      // Has to follow the shift, which needs the old count: 13 bits held become 8.
      bit_count_ -= bit_count_ % 8;
      auto sizes = take_bits(32);
      if (!sizes) return Failure(std::move(sizes.error()));
      const std::uint32_t length = *sizes & 0xFFFF;
      if ((*sizes >> 16) != (~length & 0xFFFF)) return invalid("stored block length check failed");
      stored_left_ = length;
      mode_ = Mode::Stored;
      return {};
    }
    case 1:
      literals_ = &fixed_literals_;
      distances_ = &fixed_distances_;
      mode_ = Mode::Codes;
      return {};
    case 2:
      KELMORA_TRY_STATUS(read_dynamic_tables());
      mode_ = Mode::Codes;
      return {};
    default:
      return invalid("invalid block type");
  }
}

Result<void> Deflate64Decoder::copy_stored(std::span<std::uint8_t> out, std::size_t& produced) {
  while (stored_left_ > 0 && produced < out.size()) {
    if (bit_count_ >= 8) {  // whole bytes already in the bit buffer come first
      put(static_cast<std::uint8_t>(bits_ & 0xFF), out, produced);
      bits_ >>= 8;
      bit_count_ -= 8;
      --stored_left_;
      continue;
    }
    // The block's data starts on a byte boundary, so fewer than 8 bits held means none, and the
    // input can be copied directly.
    auto avail = in_->available();
    if (!avail) return Failure(std::move(avail.error()));
    if (avail->empty()) return fail(kTruncated);
    const std::size_t n = std::min({avail->size(), static_cast<std::size_t>(stored_left_), out.size() - produced});
    for (std::size_t i = 0; i < n; ++i) put((*avail)[i], out, produced);
    in_->consume(n);
    stored_left_ -= static_cast<std::uint32_t>(n);
  }
  if (stored_left_ == 0) mode_ = last_block_ ? Mode::Done : Mode::Header;
  return {};
}

Result<void> Deflate64Decoder::decode_codes(std::span<std::uint8_t> out, std::size_t& produced) {
  while (produced < out.size()) {
    if (copy_left_ > 0) {
      const std::size_t n = std::min(static_cast<std::size_t>(copy_left_), out.size() - produced);
      // One byte at a time, because a match may overlap its own output: distance 1 and length 5
      // repeat the last byte five times. A match that does not fit in `out` continues in the next
      // call.
      for (std::size_t i = 0; i < n; ++i) put(window_[(window_pos_ - copy_distance_) & kWindowMask], out, produced);
      copy_left_ -= static_cast<std::uint32_t>(n);
      continue;
    }
    auto symbol = decode_symbol(*literals_);
    if (!symbol) return Failure(std::move(symbol.error()));
    if (*symbol < 256) {
      put(static_cast<std::uint8_t>(*symbol), out, produced);
      continue;
    }
    if (*symbol == 256) {
      mode_ = last_block_ ? Mode::Done : Mode::Header;
      return {};
    }
    const unsigned length_code = *symbol - 257;
    if (length_code >= kLengthBase.size()) return invalid("invalid length code");
    auto length_extra = take_bits(kLengthExtra[length_code]);
    if (!length_extra) return Failure(std::move(length_extra.error()));
    auto distance_code = decode_symbol(*distances_);
    if (!distance_code) return Failure(std::move(distance_code.error()));
    if (*distance_code >= kDistanceBase.size()) return invalid("invalid distance code");
    auto distance_extra = take_bits(kDistanceExtra[*distance_code]);
    if (!distance_extra) return Failure(std::move(distance_extra.error()));
    const std::uint32_t distance = kDistanceBase[*distance_code] + *distance_extra;
    // Going further back would read window bytes that the stream has not written.
    if (distance > total_out_) return invalid("distance too far back");
    copy_left_ = kLengthBase[length_code] + *length_extra;
    copy_distance_ = distance;
  }
  return {};
}

Result<std::size_t> Deflate64Decoder::decode(CompressedInput& in, std::span<std::uint8_t> out) {
  // Every call needs the same input, because bits_ may hold bytes already taken from it.
  in_ = &in;
  std::size_t produced = 0;
  // If the last byte of data just fills `out`, the next call reaches Done with nothing produced
  // and returns 0.
  while (produced < out.size()) {
    switch (mode_) {
      case Mode::Done:
        return produced;
      case Mode::Header:
        KELMORA_TRY_STATUS(start_block());
        break;
      case Mode::Stored:
        KELMORA_TRY_STATUS(copy_stored(out, produced));
        break;
      case Mode::Codes:
        KELMORA_TRY_STATUS(decode_codes(out, produced));
        break;
    }
  }
  return produced;
}

}  // namespace kelmora::zip
