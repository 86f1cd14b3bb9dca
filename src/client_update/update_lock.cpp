#include "client_update/update_lock.h"

#include "platform/filesystem.h"

namespace kelmora {

Result<platform::FileLock> lock_client_updates(const std::filesystem::path& data_dir) {
  const std::filesystem::path lock_file = data_dir / kUpdateLockName;
  if (!data_dir.empty())
    if (auto made = platform::create_directories(data_dir); !made)
      return fail("Failed to lock client updates", made.error());
  auto lock = platform::FileLock::try_acquire(lock_file);
  if (!lock) return fail("Failed to lock client updates", lock.error());
  if (!*lock) return fail("Outra atualizacao do cliente ja esta em andamento", platform::display_text(lock_file));
  return std::move(**lock);
}

}  // namespace kelmora
