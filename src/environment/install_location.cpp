/*
 * Works out where the game client and the launcher's own data live on disk. The launcher data
 * folder is the parent of the install folder, so setting KELMORA_CLIENT_DIR moves both.
 * Environment variables are read again on each call, and nothing is cached.
 * resolve_client_executable builds on the other functions here and answers with a canonical path
 * to an existing regular file, or with a failure.
 */
#include "environment/install_location.h"

#include "core/paths.h"
#include "core/utf8.h"
#include "platform/environment_variables.h"
#include "platform/filesystem.h"
#include "platform/lexical_path.h"
#include "platform/path_text.h"
#include "platform/user_folders.h"

namespace kelmora {

namespace fs = std::filesystem;

Result<fs::path> client_install_dir() {
  if (auto dir = platform::environment_variable("KELMORA_CLIENT_DIR")) return platform::path_from_utf8(*dir);
  auto base = platform::user_data_base_dir();
  if (!base) return Failure(std::move(base.error()));
  return *base / "KelmoraLauncher" / "client";
}

Result<fs::path> launcher_data_dir() {
  auto install = client_install_dir();
  if (!install) return Failure(std::move(install.error()));
  auto parent = parent_folder(*install);
  if (!parent) return fail("Launcher data directory not found");
  return *parent;
}

// Keeping just the last component means the result joins directly onto the install folder:
// "bin/game.exe" gives "game.exe". A name of "." or ".." would point at a folder instead, so those
// take the platform default, as does a path with no usable file name.
std::string client_executable_name(std::string_view configured_executable) {
  const fs::path trimmed = without_trailing_separators(platform::path_from_utf8(configured_executable));
  std::string name;
  if (platform::file_name_text(trimmed, name) && name != "." && name != "..") return name;
  return std::string(platform::default_client_executable_name());
}

Result<fs::path> installed_client_executable(std::string_view configured_executable) {
  auto install = client_install_dir();
  if (!install) return Failure(std::move(install.error()));
  return *install / platform::path_from_utf8(client_executable_name(configured_executable));
}

Result<fs::path> resolve_client_executable(std::string_view configured_executable,
                                           const std::optional<fs::path>& config_file) {
  // An override that is not a regular file is passed over without an error, and the search goes on
  // with the installed client.
  if (auto override_exe = platform::environment_variable("KELMORA_CLIENT_EXE")) {
    const fs::path exe = platform::path_from_utf8(*override_exe);
    if (platform::is_regular_file(exe)) {
      auto canonical = platform::canonical_path(exe);
      if (!canonical) return fail("Failed to resolve KELMORA_CLIENT_EXE", canonical.error());
      return *canonical;
    }
  }

  auto installed = installed_client_executable(configured_executable);
  if (!installed) return Failure(std::move(installed.error()));
  if (platform::is_regular_file(*installed)) {
    auto canonical = platform::canonical_path(*installed);
    if (!canonical) return fail("Failed to resolve installed client executable", canonical.error());
    return *canonical;
  }

  // Unlike the installed lookup, this one keeps the folders of the configured path. A relative
  // path with no config file leaves no candidate, since there is no folder to resolve it against.
  const fs::path configured = platform::path_from_utf8(configured_executable);
  std::optional<fs::path> candidate;
  if (configured.is_absolute()) {
    candidate = configured;
  } else if (config_file) {
    // The folder is canonical (extended-length on Windows), so ".." is resolved
    // by the platform, which keeps that form intact.
    if (auto config_dir = parent_folder(*config_file))
      candidate = platform::lexically_normal_path(*config_dir / configured);
  }
  if (candidate && platform::is_regular_file(*candidate)) {
    auto canonical = platform::canonical_path(*candidate);
    if (!canonical) return fail("Failed to resolve client executable", canonical.error());
    return *canonical;
  }

  // The message names the installed path, whichever other places were tried before.
  return fail("Client executable not found at " + platform::display_text(*installed));
}

}  // namespace kelmora
