#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client_update/manifest_types.h"
#include "core/progress.h"
#include "core/result.h"

namespace kelmora {

inline constexpr const char* kFileStagingName = "client-incremental-staging";

// Told at the start, after each file that had to be hashed (from any of the
// hashing threads, one call at a time) and once at the end: how many
// entries, and how many bytes by their manifest sizes, are checked so far.
using PlanProgress = std::function<void(std::size_t entries, std::uint64_t bytes)>;

// The manifest entries whose local file is missing or differs, in manifest
// order. A file the record vouches for (same digest, right size) is not hashed;
// the others are hashed on as many threads as the machine has cores.
Result<std::vector<ManifestFileEntry>> plan_incremental_update(const std::filesystem::path& install_dir,
                                                               std::span<const ManifestFileEntry> files,
                                                               const std::optional<InstalledManifest>& record,
                                                               const PlanProgress& checked = {});

// Downloads and verifies every planned file into the staging folder, then
// swaps them into the install folder one by one with a backup of each.
// Answers the bytes taken over the wire (patches count by their own size).
Result<std::uint64_t> apply_incremental_update(const ProgressSink& progress, std::string_view file_base_url,
                                               const std::filesystem::path& install_dir,
                                               const std::filesystem::path& update_dir,
                                               std::span<const ManifestFileEntry> plan);

// Deletes the files the old record listed and the new manifest does not;
// folders and unlisted files stay. Never fails.
void remove_obsolete_files(const std::filesystem::path& install_dir, const std::optional<InstalledManifest>& record,
                           std::span<const ManifestFileEntry> files);

// The file base URL without trailing "/", one "/", the path percent-encoded.
std::string release_file_url(std::string_view file_base_url, std::string_view normalized_path);

}  // namespace kelmora
