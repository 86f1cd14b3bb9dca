// libFuzzer target: the Range header the page's web view sends (answered
// over a file whose size the first 8 bytes give) and the Content-Range header
// a download server answers. Whatever is accepted must lie within the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "client_update/content_range.h"
#include "fuzz_support.h"
#include "shell/byte_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  std::uint64_t file_size = 0;
  const std::size_t head = size < sizeof file_size ? size : sizeof file_size;
  if (head > 0) std::memcpy(&file_size, data, head);
  const std::string_view text(reinterpret_cast<const char*>(data) + head, size - head);

  const auto answer = shell::answer_byte_range(text, file_size);
  if (answer.kind == shell::ByteRangeAnswer::Kind::partial)
    fuzz::require(answer.first <= answer.last && answer.last < file_size, "byte range outside the file");

  if (const auto range = parse_content_range(text))
    fuzz::require(range->first <= range->last && range->last < range->total, "content range out of order");
  return 0;
}
