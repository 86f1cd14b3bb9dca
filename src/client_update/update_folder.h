#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelmora {

inline constexpr const char* kReleaseManifestName = "client-release-manifest.json";
// Beside a package being downloaded: what lets a later run continue it.
inline constexpr const char* kPackageResumeRecordName = "client-release-resume.json";

enum class PartialPackage { Discard, Keep };

// Deletes the run's working items from the update folder; every failure,
// a missing item included, is ignored. With Keep, a package with its resume
// record stays for the package road to judge.
void clean_update_folder(const std::filesystem::path& update_dir, PartialPackage partial = PartialPackage::Discard);

// The launcher's own files of an update, in the install and data folders:
// a link in their place is removed (it is never followed), and a FIFO or
// device there refuses the update with a text naming it, before anything
// could wait on it.
Result<void> check_own_files(const std::filesystem::path& install_dir, const std::filesystem::path& data_dir);

// Deletes a package a previous run left, and its resume record.
void discard_partial_package(const std::filesystem::path& update_dir);

}  // namespace kelmora
