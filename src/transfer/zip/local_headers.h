#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/central_directory.h"

namespace kelmora::zip {

// An entry as its local header describes it, for reading an archive front to
// back while it is still arriving. The central directory stays the authority:
// what is read here must be checked against it once the archive is whole.
struct LocalEntry {
  ZipEntry entry;  // local_header_offset is the header's position in the input
  std::uint64_t data_pos = 0;
  std::uint64_t next_header_pos = 0;
};

// The entry whose local header starts at `offset`; none when the bytes there
// are no local header (the central directory follows the last entry) or one
// that leaves something to the central directory: a data descriptor, an
// encrypted entry, a name whose encoding only the directory tells, sizes in
// doubt.
Result<std::optional<LocalEntry>> read_local_header(ArchiveInput& input, std::uint64_t offset);

}  // namespace kelmora::zip
