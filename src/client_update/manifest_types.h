#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelmora {

// A patch that turns the file with digest `from_sha256` into this release's
// file; `url` is relative to the file base URL.
struct FilePatch {
  std::string from_sha256;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// One file of a release, relative to the install folder.
struct ManifestFileEntry {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
  // Only an optimisation: a malformed list reads as empty, and the installed
  // record never keeps it.
  std::vector<FilePatch> patches = {};
  // Installed with its execute bit where the OS keeps one.
  bool executable = false;
  // Like `patches`, in the bsdiff format (transfer/bsdiff_patch.h).
  std::vector<FilePatch> bsdiff_patches = {};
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
