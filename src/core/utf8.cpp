/*
 * Checks UTF-8 and replaces what is invalid. valid_sequence_length decides for a single sequence;
 * is_valid_utf8 and utf8_lossy walk a whole text with it. Utf8Checker takes a text in pieces and
 * carries a sequence cut by the end of a piece over to the next add() in pending_. So true from
 * add() means no error so far, not that the last sequence is complete.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelmora {
namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, so they end in the 0 below, as do stray
  // continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // Refuses overlong forms: E0 80 AF would be a second spelling of "/".
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 would start at U+110000, beyond the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end is invalid here, so Utf8Checker holds such an end back before it
  // asks.
  if (i + len > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return len;
}

// Length of the maximal prefix of an invalid sequence (replaced by one U+FFFD).
std::size_t invalid_prefix_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t want = 0;
  // These ranges must agree with those in valid_sequence_length.
  std::uint32_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) want = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) { want = 3; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { want = 4; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
  else return 1;
  // The lead byte always counts, so utf8_lossy moves on by at least one byte. E2 82 41 gives 2:
  // one U+FFFD stands for E2 82, and 41 is then read as "A".
  std::size_t n = 1;
  while (n < want && i + n < s.size()) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    const bool ok = n == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++n;
  }
  return n;
}

// Bytes of the sequence a lead byte starts, or 0 when it cannot start one.
std::size_t sequence_length_of(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Skips a run of ASCII eight bytes at a time.
std::size_t ascii_run_end(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    // Copied because the text may not be aligned for a 64-bit read. The mask tests the top bit of
    // all eight bytes, so byte order does not matter.
    std::memcpy(&word, s.data() + i, sizeof word);
    if (word & 0x8080808080808080u) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool Utf8Checker::add(std::string_view piece) {
  if (!valid_) return false;
  std::size_t i = 0;
  if (pending_size_ > 0) {
    // Only a lead byte of a longer sequence is ever held back, so this is 2 to 4.
    const std::size_t want = sequence_length_of(static_cast<unsigned char>(pending_[0]));
    while (pending_size_ < want && i < piece.size()) pending_[pending_size_++] = piece[i++];
    // One sequence may span several pieces: F0 9F, then 98, then 80 is checked on the third call.
    if (pending_size_ < want) return true;
    valid_ = valid_sequence_length(std::string_view(pending_, pending_size_), 0) == want;
    pending_size_ = 0;
    if (!valid_) return false;
  }
  while (i < piece.size()) {
    i = ascii_run_end(piece, i);
    if (i == piece.size()) break;
    const std::size_t want = sequence_length_of(static_cast<unsigned char>(piece[i]));
    // A byte that cannot start a sequence gives 0 and goes on to fail in the check below.
    if (want != 0 && i + want > piece.size()) {
      // The rest of the sequence is in the next piece.
      pending_size_ = piece.size() - i;
      std::memcpy(pending_, piece.data() + i, pending_size_);
      return true;
    }
    const std::size_t n = valid_sequence_length(piece, i);
    if (n == 0) return valid_ = false;
    i += n;
  }
  return true;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first guess only: one invalid byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes, i);
    if (n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalid_prefix_length(bytes, i);
    }
  }
  return out;
}

}  // namespace kelmora
