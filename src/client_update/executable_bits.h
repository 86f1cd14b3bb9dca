#pragma once

#include <filesystem>
#include <span>

#include "client_update/manifest_types.h"

namespace kelmora {

// Gives every file the release marks executable its execute bit in the
// install folder (nothing to do on Windows). Files the release does not mark
// keep their mode, so a release without marks installs as it always did.
// Runs once the verified files are in place; a file that cannot be marked is
// logged and the update still completes (the client program itself gets its
// bit again at launch).
void apply_executable_bits(const std::filesystem::path& install_dir, std::span<const ManifestFileEntry> files);

}  // namespace kelmora
