#include "app/bsdiff_records.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#if KELMORA_WITH_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace kelmora {

#if KELMORA_WITH_DIVSUFSORT

namespace {

using Bytes = std::span<const unsigned char>;

// Both files, indexed by signed positions as the search moves both ways.
struct Pair {
  const unsigned char* old;
  std::int64_t old_size;
  const unsigned char* fresh;
  std::int64_t new_size;
};

std::int64_t match_length(const Pair& pair, std::int64_t at, std::int64_t from) {
  const std::int64_t limit = std::min(pair.old_size - at, pair.new_size - from);
  std::int64_t length = 0;
  while (length < limit && pair.old[at + length] == pair.fresh[from + length]) ++length;
  return length;
}

// The longest match of the new file from `from` among the sorted suffixes,
// by bisection to the two neighbours the text falls between.
std::int64_t search(const saidx_t* suffixes, const Pair& pair, std::int64_t from, std::int64_t& pos) {
  std::int64_t low = 0;
  std::int64_t high = pair.old_size - 1;
  while (high - low >= 2) {
    const std::int64_t middle = low + (high - low) / 2;
    const std::int64_t at = suffixes[middle];
    const auto compared = static_cast<std::size_t>(std::min(pair.old_size - at, pair.new_size - from));
    if (std::memcmp(pair.old + at, pair.fresh + from, compared) < 0)
      low = middle;
    else
      high = middle;
  }
  const std::int64_t low_length = match_length(pair, suffixes[low], from);
  const std::int64_t high_length = match_length(pair, suffixes[high], from);
  if (low_length > high_length) {
    pos = suffixes[low];
    return low_length;
  }
  pos = suffixes[high];
  return high_length;
}

}  // namespace

Result<std::vector<BsdiffRecord>> find_bsdiff_records(Bytes old_file, Bytes new_file) {
  if (old_file.size() >= static_cast<std::size_t>(std::numeric_limits<saidx_t>::max()))
    return fail("Failed to make patch", "old file too large for the suffix sort");
  const auto old_size = static_cast<std::int64_t>(old_file.size());
  const auto new_size = static_cast<std::int64_t>(new_file.size());
  std::vector<BsdiffRecord> records;
  if (old_size == 0) {
    if (new_size > 0) records.push_back({0, 0, static_cast<std::uint64_t>(new_size)});
    return records;
  }
  const auto suffixes = std::make_unique_for_overwrite<saidx_t[]>(static_cast<std::size_t>(old_size));
  if (divsufsort(old_file.data(), suffixes.get(), static_cast<saidx_t>(old_size)) != 0)
    return fail("Failed to make patch", "the suffix sort failed");

  const Pair pair{old_file.data(), old_size, new_file.data(), new_size};
  const unsigned char* old = pair.old;
  const unsigned char* fresh = pair.fresh;
  const auto old_at = [&](std::int64_t i) { return i >= 0 && i < old_size; };
  std::int64_t scan = 0, length = 0, pos = 0;
  std::int64_t last_scan = 0, last_pos = 0, last_offset = 0;
  std::int64_t cursor = 0;  // where the applier's cursor stands
  while (scan < new_size) {
    std::int64_t old_score = 0;
    std::int64_t scored = scan += length;
    for (; scan < new_size; ++scan) {
      length = search(suffixes.get(), pair, scan, pos);
      for (; scored < scan + length; ++scored)
        if (old_at(scored + last_offset) && old[scored + last_offset] == fresh[scored]) ++old_score;
      // A match no better than carrying on with the last offset is no reason
      // to break the run; one 8 bytes better is.
      if ((length == old_score && length != 0) || length > old_score + 8) break;
      if (old_at(scan + last_offset) && old[scan + last_offset] == fresh[scan]) --old_score;
    }
    if (length == old_score && scan != new_size) continue;

    // How far the last match extends forwards, and this one backwards, with
    // more than half of the bytes equal.
    std::int64_t forward = 0;
    for (std::int64_t i = 0, same = 0, best = 0; last_scan + i < scan && last_pos + i < old_size;) {
      if (old[last_pos + i] == fresh[last_scan + i]) ++same;
      ++i;
      if (same * 2 - i > best * 2 - forward) {
        best = same;
        forward = i;
      }
    }
    std::int64_t backward = 0;
    if (scan < new_size) {
      for (std::int64_t i = 1, same = 0, best = 0; scan >= last_scan + i && pos >= i; ++i) {
        if (old[pos - i] == fresh[scan - i]) ++same;
        if (same * 2 - i > best * 2 - backward) {
          best = same;
          backward = i;
        }
      }
    }
    // Where both reach over the same bytes, split at the best point.
    if (last_scan + forward > scan - backward) {
      const std::int64_t overlap = (last_scan + forward) - (scan - backward);
      std::int64_t score = 0, best = 0, split = 0;
      for (std::int64_t i = 0; i < overlap; ++i) {
        if (fresh[last_scan + forward - overlap + i] == old[last_pos + forward - overlap + i]) ++score;
        if (fresh[scan - backward + i] == old[pos - backward + i]) --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    const std::int64_t copy = (scan - backward) - (last_scan + forward);
    if (forward + copy > 0) {
      records.push_back({last_pos - cursor, static_cast<std::uint64_t>(forward), static_cast<std::uint64_t>(copy)});
      cursor = last_pos + forward;
    }
    last_scan = scan - backward;
    last_pos = pos - backward;
    last_offset = pos - scan;
  }
  return records;
}

#else

Result<std::vector<BsdiffRecord>> find_bsdiff_records(std::span<const unsigned char>, std::span<const unsigned char>) {
  return fail("Failed to make patch", "this build has no suffix sort (libdivsufsort)");
}

#endif

}  // namespace kelmora
