#include "selfupdate/system_install.h"

#include "platform/filesystem.h"

namespace kelmora {

std::optional<std::string> system_install_reason() {
  // Without its own path the launcher cannot tell; the trust checks that
  // follow refuse what they cannot anchor.
  auto executable = platform::executable_path();
  if (!executable) return std::nullopt;
  const auto folder = executable->parent_path();
  const auto marker = folder.parent_path() / "share" / "kelmora-launcher" / "package-managed";
  if (platform::path_exists(marker))
    return "installed by the package manager (" + platform::display_text(marker) + "), which updates it";
  if (!platform::directory_writable(folder))
    return "installed system-wide in " + platform::display_text(folder) + " (not writable by this user)";
  return std::nullopt;
}

}  // namespace kelmora
