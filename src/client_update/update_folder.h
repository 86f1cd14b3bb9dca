#pragma once

#include <filesystem>

namespace kelmora {

inline constexpr const char* kReleaseManifestName = "client-release-manifest.json";

// Deletes the run's working items from the update folder; every failure,
// a missing item included, is ignored.
void clean_update_folder(const std::filesystem::path& update_dir);

}  // namespace kelmora
