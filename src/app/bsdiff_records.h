#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace kelmora {

// One record of a bsdiff patch (see transfer/bsdiff_patch.h): the old
// file's cursor moves by `seek`, then `add` bytes come from the old file plus
// a diff byte each, then `copy` bytes of the new file as they are.
struct BsdiffRecord {
  std::int64_t seek = 0;
  std::uint64_t add = 0;
  std::uint64_t copy = 0;
};

// Builds with libdivsufsort can search for the records; others cannot.
inline constexpr bool kCanFindBsdiffRecords = KELMORA_WITH_DIVSUFSORT != 0;

// The records that turn `old_file` into `new_file`, by the classic bsdiff
// search over a suffix array of the old file: long approximate matches
// become add runs (their diff bytes mostly zero), the rest copy runs. Needs
// four bytes per old byte besides both files. The same pair always gives the
// same records; none makes zero bytes.
Result<std::vector<BsdiffRecord>> find_bsdiff_records(std::span<const unsigned char> old_file,
                                                      std::span<const unsigned char> new_file);

}  // namespace kelmora
