#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace kelmora {

// The highest serial accepted for one kind of signed manifest, and the
// SHA-256 of the manifest accepted under it. It lives in a small file of its
// own in the launcher data folder, apart from the installed record, so that
// deleting the record or a crash part way through an update never lowers it.
struct SerialFloor {
  std::uint64_t serial = 0;
  std::string manifest_sha256;  // lowercase hex
};

inline constexpr const char* kClientSerialFloorName = ".kelmora-client-floor";
inline constexpr const char* kLauncherSerialFloorName = ".kelmora-launcher-floor";

// Nothing when no file exists. A file that is not a small regular file of
// the written form is an error: a broken floor never means "no floor".
Result<std::optional<SerialFloor>> read_serial_floor(const std::filesystem::path& file);

// Written beside the file, flushed to disk and renamed over it: a crash
// leaves the old floor or the new one.
Result<void> write_serial_floor(const std::filesystem::path& file, const SerialFloor& floor);

}  // namespace kelmora
