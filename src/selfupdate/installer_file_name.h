#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// "KelmoraLauncherSetup-" + version + suffix (".exe" or ".run"), refused
// unless it is one plain file name on every system, so the installer always
// lies directly in its run's folder.
Result<std::string> installer_file_name(std::string_view launcher_version, std::string_view suffix = ".exe");

// The launcher manifest that names an installer with this suffix:
// "manifest-linux.json" for ".run", "manifest.json" for any other.
std::string_view launcher_manifest_name(std::string_view installer_suffix);

// True for a name that no system reads as a path or a device: no separator,
// ":", control character or other character Windows forbids, not "." or
// "..", no trailing dot or space, no reserved device name, at most 255 bytes.
bool is_plain_file_name(std::string_view name);

}  // namespace kelmora
