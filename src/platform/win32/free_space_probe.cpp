#include "platform/free_space_probe.h"

#include "platform/os_error.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing) {
  // The bytes available to the caller (quotas honoured), for any folder of
  // the volume, network shares included.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(existing.c_str(), &available, nullptr, nullptr))
    return fail("Falha ao verificar espaco livre em disco", last_os_error_text());
  return with_test_free_space_limit(static_cast<std::uint64_t>(available.QuadPart));
}

}  // namespace kelmora::platform
