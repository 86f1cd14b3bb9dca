#pragma once

#include <optional>
#include <string>

namespace kelmora {

// Why this launcher must leave its own update to the system's package
// manager, or nothing when it may update itself. A launcher installed
// system-wide (a package's marker under ../share/kelmora-launcher beside its
// folder, or a folder the user cannot write) never replaces root-owned files.
std::optional<std::string> system_install_reason();

}  // namespace kelmora
