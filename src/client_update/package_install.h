#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "client_update/manifest_types.h"
#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

inline constexpr const char* kPackageFileName = "client-release.zip";
inline constexpr const char* kPackageStagingName = "client-staging";

// Whole-package road: space, download, digest, unpacking, and the unpacked
// client put in place of the install folder.
Result<void> install_client_package(const ProgressSink& progress, std::string_view package_url,
                                    std::optional<std::uint64_t> size_hint, std::string_view expected_sha256,
                                    std::span<const ManifestFileEntry> files, const std::filesystem::path& update_dir,
                                    std::string_view configured_executable);

}  // namespace kelmora
