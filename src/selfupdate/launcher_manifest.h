#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// launcher/manifest.json under the site address.
struct LauncherUpdateManifest {
  std::string launcher_version;
  std::string installer_url;
  std::optional<std::string> installer_sha256;  // null counts as absent
  std::optional<std::uint64_t> installer_size;  // null counts as absent
  bool required = false;
};

// Leading byte-order marks are skipped; the rest is one strict JSON object.
// Errors are the JSON reader's description with line and column.
Result<LauncherUpdateManifest> parse_launcher_manifest(std::string_view text);

}  // namespace kelmora
