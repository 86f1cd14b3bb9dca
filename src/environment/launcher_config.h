#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelmora {

// One environment of environments.json.
struct EnvironmentConfig {
  std::string site_url;
  std::string login_endpoint;
  std::string server_host;
  std::uint16_t login_port = 0;
  std::uint16_t game_port = 0;
  std::uint16_t protocol = 0;
  std::optional<std::string> update_manifest_url;
  std::optional<std::string> update_package_url;
  std::string client_executable;
};

struct LauncherConfigFile {
  std::string active;
  std::map<std::string, EnvironmentConfig> environments;  // a later duplicate name wins
};

// The active environment's settings, as get_launcher_config answers them.
struct ActiveEnvironment {
  std::string environment;
  std::string site_url;
  std::string login_endpoint;
  std::string server_host;
  std::uint16_t login_port = 0;
  std::uint16_t game_port = 0;
  std::uint16_t protocol = 0;
  std::string update_manifest_url;
  std::string update_package_url;
  std::string client_install_dir;
  std::string client_executable;
};

struct LoadedConfig {
  ActiveEnvironment environment;
  std::optional<std::filesystem::path> config_file;  // canonical; none for the built-in environment
};

// The host of the built-in environment's addresses and game server.
inline constexpr std::string_view kBuiltinHost = "kelmora.com";

EnvironmentConfig builtin_environment();

// Folders whose "config/environments.json" is looked for, in order.
std::vector<std::filesystem::path> config_search_list();

Result<LauncherConfigFile> parse_launcher_config(std::string_view text);

Result<ActiveEnvironment> build_active_environment(std::string_view name, const EnvironmentConfig& config);

// Reads the first config file of the search list afresh, or the built-in environment.
Result<LoadedConfig> load_launcher_config();

}  // namespace kelmora
