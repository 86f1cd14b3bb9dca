// libFuzzer target: any bytes opened as an archive, every entry's safe path
// taken and its data read to the end. Errors are fine; crashes, leaks and
// out-of-bounds reads are not.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transfer/zip/entry_name.h"
#include "transfer/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora::zip;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto archive = ZipArchive::open(std::make_unique<MemoryArchiveInput>(bytes));
  if (!archive) return 0;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    (void)safe_relative_path(archive->entries()[i].name);
    auto reader = archive->open_entry(i);
    if (!reader) continue;
    // Declared sizes bound the work: stop early on huge ones.
    std::uint64_t total = 0;
    for (;;) {
      auto n = reader->read(buffer);
      if (!n || *n == 0) break;
      total += *n;
      if (total > (64u << 20)) break;
    }
  }
  return 0;
}
