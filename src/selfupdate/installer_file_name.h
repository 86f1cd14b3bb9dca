#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// "KelmoraLauncherSetup-" + version + ".exe", refused unless it is one plain
// file name on every system, so the installer always lies directly in its
// run's folder.
Result<std::string> installer_file_name(std::string_view launcher_version);

// True for a name that no system reads as a path or a device: no separator,
// ":", control character or other character Windows forbids, not "." or
// "..", no trailing dot or space, no reserved device name, at most 255 bytes.
bool is_plain_file_name(std::string_view name);

}  // namespace kelmora
