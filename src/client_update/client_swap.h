#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelmora {

// The whole-package swap keeps the old client whole at every instant:
//   1. the old install folder is renamed aside ("<folder>.kelmora-backup"),
//   2. the new client is renamed in (or copied to "<folder>.kelmora-update"
//      and renamed in when a rename cannot cross drives),
//   3. the installed record is written,
//   4. the old client is deleted.
// A failure in 2 renames the old client back. A crash anywhere leaves either
// the old client or the new one at the install folder, or the old one aside;
// recover_client_swap at the start of the next run puts that right.

// Steps 1 and 2. Errors are the extraction move's texts.
Result<void> swap_in_client(const std::filesystem::path& package_root, const std::filesystem::path& install_dir);

// Step 4: the new client is in place and recorded.
void finish_client_swap(const std::filesystem::path& install_dir);

// Brings back an old client that a crash left aside, or deletes it when the
// new one made it in; removes a half-made copy. Fails only when the old
// client cannot be brought back.
Result<void> recover_client_swap(const std::filesystem::path& install_dir);

std::filesystem::path client_set_aside_path(const std::filesystem::path& install_dir);

}  // namespace kelmora
