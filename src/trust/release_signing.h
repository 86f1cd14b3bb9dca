#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kelmora {

// How a published manifest is signed: the private key, and the seal the
// manifest carries (its serial, and when it stops being accepted).
struct ManifestSigning {
  std::string private_pem;
  std::optional<std::uint64_t> serial;
  std::string expires;  // UTC text
};

// Reads and checks a P-256 private key file.
Result<std::string> read_signing_key(const std::filesystem::path& key_file);

// Adds the seal keys at the end of the manifest object.
void add_release_seal(nlohmann::ordered_json& manifest, const ManifestSigning& signing);

// Writes `published` + ".sig" over the exact bytes of `manifest` (the same
// file, or the one about to be renamed to `published`); without signing,
// removes a signature left by an earlier publish into the same folder,
// which would no longer match.
Result<void> write_manifest_signature(const std::filesystem::path& manifest, const std::filesystem::path& published,
                                      const std::optional<ManifestSigning>& signing);

// The serial of a published release's manifest, or nothing when unsigned.
Result<std::optional<std::uint64_t>> published_release_serial(const std::filesystem::path& manifest);

}  // namespace kelmora
