// libFuzzer target: an archive read front to back by its local headers, as a
// package is while it streams in, each entry's data decoded to the end. Where
// the central directory names the same entry at the same place with the same
// fields (the case where a streamed head start is kept), both readings must
// agree: the same bytes, or the same error text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "transfer/zip/entry_name.h"
#include "transfer/zip/local_headers.h"
#include "transfer/zip/zip_archive.h"

namespace {

using namespace kelmora;
using namespace kelmora::zip;

constexpr std::uint64_t kOutputCap = 4u << 20;

// The entry's bytes (up to the cap), or its error text prefixed by "error ".
std::string drain(Result<ZipEntryReader> reader) {
  if (!reader) return "error " + reader.error();
  std::string out;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = reader->read(buffer);
    if (!n) return "error " + n.error();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (out.size() > kOutputCap) return out;
  }
}

bool same_fields(const ZipEntry& a, const ZipEntry& b) {
  return a.name == b.name && a.flags == b.flags && a.method == b.method && a.crc32 == b.crc32 &&
         a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryArchiveInput input(bytes);
  auto archive = ZipArchive::open(std::make_unique<MemoryArchiveInput>(bytes));

  std::uint64_t pos = 0;
  for (int count = 0; count < 4096; ++count) {
    auto local = read_local_header(input, pos);
    if (!local) {
      fuzz::require(!local.error().empty(), "local header error without a text");
      break;
    }
    if (!*local) break;
    fuzz::require((*local)->next_header_pos > pos, "local headers do not move forward");
    (void)safe_relative_path((*local)->entry.name);
    const std::string streamed = drain(ZipEntryReader::open_data(input, (*local)->entry, (*local)->data_pos));
    if (archive) {
      const auto& entries = archive->entries();
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Read at the directory's offset as it stands (no shift), so that both
        // readings start at the same header.
        if (entries[i].local_header_offset != pos || !same_fields(entries[i], (*local)->entry)) continue;
        const std::string central = drain(ZipEntryReader::open(input, entries[i], 0));
        fuzz::require(central == streamed, "local-header and central-directory readings differ");
        break;
      }
    }
    pos = (*local)->next_header_pos;
  }
  return 0;
}
