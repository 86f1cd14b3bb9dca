#include "client_update/update_lock.h"

#include "client_update/swap_journal.h"
#include "core/paths.h"
#include "platform/filesystem.h"

namespace kelmora {

namespace fs = std::filesystem;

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

Result<std::optional<platform::FileLock>> hold_client_for_launch(const fs::path& install_dir) {
  std::optional<platform::FileLock> held;
  const auto data_dir = parent_folder(install_dir);
  // No data folder: no update has run there to hold anything.
  if (data_dir && !data_dir->empty() && platform::path_exists(*data_dir)) {
    auto lock = platform::FileLock::try_acquire(*data_dir / kUpdateLockName);
    if (!lock) return fail("Failed to lock client updates", lock.error());
    if (!*lock) return fail("Atualizacao do cliente em andamento; aguarde o fim para jogar");
    held = std::move(*lock);
  }
  if (swap_journal_pending(install_dir))
    return fail("Atualizacao do cliente incompleta; atualize o cliente antes de jogar");
  return held;
}

}  // namespace kelmora
