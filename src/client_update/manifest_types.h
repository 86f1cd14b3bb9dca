#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// One file of a release, relative to the install folder.
struct ManifestFileEntry {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

// "client-release-manifest.json" as published by the update server.
struct RemoteUpdateManifest {
  std::optional<std::string> client_version;
  std::optional<std::string> package_url;
  std::optional<std::string> file_base_url;
  std::optional<std::string> package_sha256;
  std::optional<std::uint64_t> package_size;
  std::vector<ManifestFileEntry> files_manifest;
};

// ".kelmora-manifest.json": which release the install folder holds.
struct InstalledManifest {
  std::string client_version;
  std::string package_sha256;
  std::vector<ManifestFileEntry> files_manifest;
  // The serial of the signed release installed; later releases must not go
  // below it. Absent for unsigned releases.
  std::optional<std::uint64_t> serial = std::nullopt;
};

inline constexpr const char* kInstalledManifestName = ".kelmora-manifest.json";

}  // namespace kelmora
