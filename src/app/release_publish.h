#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "trust/release_signing.h"

namespace kelmora {

struct PublishOptions {
  std::filesystem::path client_dir;
  std::filesystem::path out_dir;
  std::string version;
  std::optional<std::string> package_url;
  std::optional<std::string> file_base_url;
  // Signed releases also get client-release-manifest.json.sig.
  std::optional<ManifestSigning> signing = std::nullopt;
  // Earlier releases' OUT_DIRs: files that changed since any of them get a
  // patch from its copy, under client-files/patches/, where that is smaller.
  // Patch files in OUT_DIR that this release does not name are removed.
  std::vector<std::filesystem::path> previous_dirs = {};
};

// Writes a release any static web server can serve: the manifest, the
// package with the client's files at its top level, and every file under
// client-files/. Paths are sorted and times fixed: same input, same bytes.
Result<void> publish_release(const PublishOptions& options);

}  // namespace kelmora
