// libFuzzer target: any bytes applied as a bsdiff patch to a small fixed
// base. Errors are fine; crashes, leaks, and output past the expected size
// are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/filesystem.h"
#include "transfer/bsdiff_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  static const auto base_path = [] {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes += static_cast<char>("kelmora base file "[i % 18] + i / 512);
    return fuzz::write_scratch_file("base.bin", bytes);
  }();
  static auto base = read_patch_base(base_path);
  fuzz::require(base.has_value(), "base cannot be read");

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto patch = fuzz::write_scratch_file("patch.bsdiff", bytes);
  const auto out = fuzz::scratch_dir() / "out.bin";
  // The size the seeds state; others are refused early, which is fine too.
  constexpr std::uint64_t kExpected = 4200;
  auto applied = apply_bsdiff_patch(*base, patch, out, kExpected);
  fuzz::expect_described(applied);
  if (applied) {
    auto status = platform::file_status(out);
    fuzz::require(status && status->size == applied->size && applied->size == kExpected, "patch output size");
  }
  return 0;
}
