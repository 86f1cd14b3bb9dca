#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "platform/download_tools.h"

namespace kelmora {

// The player-facing phrases of one kind of manifest; each failure is
// phrase + ": " + cause.
struct ManifestCheckTexts {
  std::string_view key;          // the trusted keys cannot be read
  std::string_view download;     // the signature could not be fetched
  std::string_view invalid;      // the signature does not verify
  std::string_view incomplete;   // signed, but without serial or expiry
  std::string_view older;        // serial below the installed one
  std::string_view expired;      // past its expiry time, or no clock to tell
  std::string_view floor;        // the serial floor cannot be read or kept
  std::string_view replayed;     // the floor's serial with other content
  std::string_view floor_file;   // the floor's file name in the data folder
};
extern const ManifestCheckTexts kClientManifestTexts;
extern const ManifestCheckTexts kLauncherManifestTexts;

struct ManifestCheck {
  // Lowest serial accepted (the installed record's); the serial floor of the
  // data folder applies as well.
  std::optional<std::uint64_t> minimum_serial;
  // The client manifest must carry a serial; the launcher's may.
  bool serial_required = true;
  // The limits the manifest was fetched within: the signature shares its
  // deadline. None: the default limits of a fresh download.
  std::optional<platform::DownloadLimits> limits;
};

// With trusted keys (trusted_release_keys), fetches `manifest_url` + ".sig"
// beside `manifest_file` within a small size cap, and checks, before
// anything reads the manifest: a trusted key signed its exact bytes, its
// serial is not below the minimum, its expiry time is still ahead. Then the
// serial floor: a serial below it is refused, the floor's own serial only
// with the very manifest accepted under it, and a higher one raises the
// floor at once, before anything is installed. Answers the verified serial
// (or nothing when unsigned releases are allowed, as without trusted keys,
// or when a launcher manifest has none).
Result<std::optional<std::uint64_t>> check_manifest_signature(std::string_view manifest_url,
                                                              const std::filesystem::path& manifest_file,
                                                              const ManifestCheck& check,
                                                              const ManifestCheckTexts& texts);

struct ReleaseSeal;

// The seal's part of the check at time `now` (seconds since 1970; nothing
// when the clock cannot be read, which refuses any manifest that expires).
Result<void> check_release_seal(const ReleaseSeal& seal, const ManifestCheck& check, const ManifestCheckTexts& texts,
                                std::optional<std::uint64_t> now);

// Where a manifest's signature is published: ".sig" added to the path,
// before any query or fragment.
std::string signature_url(std::string_view manifest_url);

}  // namespace kelmora
