// libFuzzer target: any bytes as the package resume record left in the data
// folder. A record read is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client_update/package_resume_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto path = fuzz::write_scratch_file("resume.json", bytes);
  const auto record = read_package_resume_record(path);
  if (!record) return 0;
  const auto again_path = fuzz::scratch_dir() / "resume-again.json";
  fuzz::require(write_package_resume_record(again_path, *record).has_value(), "record read cannot be written");
  const auto again = read_package_resume_record(again_path);
  fuzz::require(again && again->url == record->url && again->validator == record->validator &&
                    again->sha256 == record->sha256 && again->size == record->size,
                "resume record changes when written and read back");
  return 0;
}
