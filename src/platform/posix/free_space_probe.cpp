#include "platform/free_space_probe.h"

#include <cerrno>
#include <sys/statvfs.h>

#include "core/text.h"
#include "platform/os_error.h"

namespace kelmora::platform {

Result<std::uint64_t> available_disk_space(const std::filesystem::path& existing) {
  struct statvfs info {};
  int rc = 0;
  do {
    rc = ::statvfs(existing.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("Falha ao verificar espaco livre em disco", last_os_error_text());
  // f_bavail: the blocks an unprivileged user may still fill, like Windows'
  // AvailableFreeSpace (which honours quotas).
  return with_test_free_space_limit(
      saturating_mul(static_cast<std::uint64_t>(info.f_bavail), static_cast<std::uint64_t>(info.f_frsize)));
}

}  // namespace kelmora::platform
