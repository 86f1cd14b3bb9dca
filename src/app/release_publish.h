#pragma once

#include <filesystem>
#include <optional>
#include <string>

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
  // The previous release's OUT_DIR: files that changed since get a patch
  // from its copy under client-files/patches/, where that is smaller.
  std::optional<std::filesystem::path> previous_dir = std::nullopt;
};

// Writes a release any static web server can serve: the manifest, the
// package with the client's files at its top level, and every file under
// client-files/. Paths are sorted and times fixed: same input, same bytes.
Result<void> publish_release(const PublishOptions& options);

}  // namespace kelmora
